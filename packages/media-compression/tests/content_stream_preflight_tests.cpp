// The preflight over content streams written byte for byte: declared
// lengths, filter chains judged before decoding, running totals of decoded
// bytes and tokens, and parts lexed one by one.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_content_stream_preflight.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using media_compression::testing::flateCompressed;

// The dictionary is written as given, including its brackets, so a case can declare a /Length or
// /Filter that doesn't fit the data.
struct Part {
    std::string dictionary;
    std::string data;
};

// LZW data of `text` in 9-bit codes: clear, every byte as a literal, end.
std::string lzwCompressed(const std::string& text) {
    // 256 is the clear code and 257 the end code; literals are the byte values 0 to 255. The cast
    // to unsigned char keeps bytes from 0x80 up from turning negative. Fixed 9-bit codes suit
    // short texts only, because a decoder widens its codes once its table has grown to about 511
    // entries.
    std::vector<int> codes{256};
    for (const char byte : text) codes.push_back(static_cast<unsigned char>(byte));
    codes.push_back(257);
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const int code : codes) {
        // Old bits may run off the top of the buffer: at most 7 are unread before a code is added,
        // so 16 at most are ever needed.
        buffer = (buffer << 9) | static_cast<unsigned>(code);
        bits += 9;
        // Takes whole bytes from the high end. The clear code 100000000 gives 0x80 and leaves one
        // bit for the next byte.
        while (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    // Pads the last byte with zero bits. The 14-byte content below makes 16 codes, or 144 bits,
    // which fill 18 bytes exactly and need no padding.
    if (bits > 0) out += static_cast<char>((buffer << (8 - bits)) & 0xFF);
    return out;
}

// Each part becomes a stream object of its own, referenced in order from the page's /Contents
// array; an empty list gives an empty array. The result can be null, so callers check it before
// use.
std::unique_ptr<pdfmodel::Document> pageWithParts(const std::vector<Part>& parts) {
    PDFFixtureBuilder builder;
    std::string contents = "[";
    for (const auto& part : parts)
        contents += " " + PDFFixtureBuilder::reference(builder.addStream(part.dictionary, part.data));
    builder.addPage("/MediaBox [0 0 100 100] /Contents " + contents + " ]");
    return pdfmodel::Document::openBytes(builder.bytes());
}

// The totals are those after the call, including what was passed in. Both are -1 if the document
// could not be opened, a value no real total has.
struct Outcome {
    bool accepted;
    std::int64_t decodedBytes;
    std::int64_t tokens;
};

// The preflight adds to the totals through references, so the starting values stand for streams
// already counted.
Outcome preflight(const std::vector<Part>& parts, std::int64_t decodedBefore = 0, std::int64_t tokensBefore = 0) {
    const auto document = pageWithParts(parts);
    EXPECT_TRUE(document);
    // EXPECT doesn't leave the function, and ASSERT can't be used where a value is returned, so
    // the null case needs its own return.
    if (!document) return {false, -1, -1};
    const PDFContentStream stream = PDFContentStream::forPage(document->page(0), {});
    std::int64_t decoded = decodedBefore;
    std::int64_t tokens = tokensBefore;
    const auto never = PDFCompressionCancellationContext::disabled();
    const bool accepted = PDFContentStreamPreflight::accepts(stream, decoded, tokens, never);
    return {accepted, decoded, tokens};
}

// The declared length equals the real one and no filter is set, so the decoded bytes are simply
// the size of the content.
Part plain(const std::string& content) { return {"<< /Length " + std::to_string(content.size()) + " >>", content}; }

TEST(ContentStreamPreflight, AcceptsOrRefusesEachPartByTheBudgets) {
    const std::string content = "0 0 10 10 re f";  // 6 tokens, 14 bytes
    const std::string flated = flateCompressed(content);
    // Filters are listed in decoding order, so the data is built the other way round: LZW first,
    // then Flate around it.
    const std::string flatedLzw = flateCompressed(lzwCompressed(content));
    const auto declared = [](const std::string& entries) { return "<< " + entries + " >>"; };
    struct Case {
        const char* what;
        std::vector<Part> parts;
        bool accepted;
        bool decodes;  // the bounded copy began to decode filtered data
    };
    // Pairs with the same data and a different /Length show that the declared length decides, not
    // the real size: 67108864 is 64 * 1024 * 1024 and passes, one more is refused. Refusals with
    // decodes false happen before any filtered data is decoded. Only the damaged Flate case is
    // refused after decoding began, as its plain text is labelled as Flate.
    const Case cases[] = {
        {"declared length at 64 MiB", {{declared("/Length 67108864"), content}}, true, false},
        {"declared length one past 64 MiB", {{declared("/Length 67108865"), content}}, false, false},
        {"Flate at /Length 200,000", {{declared("/Length 200000 /Filter /FlateDecode"), flated}}, true, true},
        {"Flate at /Length 300,000", {{declared("/Length 300000 /Filter /FlateDecode"), flated}}, false, false},
        {"Flate then LZW at /Length 63", {{declared("/Length 63 /Filter [/FlateDecode /LZWDecode]"), flatedLzw}}, true,
         true},
        {"Flate then LZW at /Length 64", {{declared("/Length 64 /Filter [/FlateDecode /LZWDecode]"), flatedLzw}},
         false, false},
        {"nine filters", {{declared("/Length 14 /Filter [/AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx]"), content}},
         false, false},
        {"CCITTFaxDecode", {{declared("/Length 14 /Filter /CCITTFaxDecode"), content}}, false, false},
        {"CCF", {{declared("/Length 14 /Filter /CCF"), content}}, false, false},
        {"JBIG2Decode", {{declared("/Length 14 /Filter /JBIG2Decode"), content}}, false, false},
        {"unknown filter", {{declared("/Length 14 /Filter /ZipDecode"), content}}, false, false},
        {"FlateDecode in lower case", {{declared("/Length 14 /Filter /flatedecode"), flated}}, false, false},
        {"no /Length", {{declared(""), content}}, false, false},
        {"empty list of parts", {}, true, false},
        {"a literal closed only by the next part", {plain("(abc"), plain(") Tj")}, false, false},
        {"damaged Flate data", {{declared("/Length 14 /Filter /FlateDecode"), content}}, false, true},
    };
    for (const auto& c : cases) {
        // The counter is shared by all calls, so only its growth across one preflight tells
        // whether that case decoded; the preflight has to run between the two readings.
        const auto decodesBefore = PDFBoundedStreamData::decodeCount();
        EXPECT_EQ(preflight(c.parts).accepted, c.accepted) << c.what;
        EXPECT_EQ(PDFBoundedStreamData::decodeCount() > decodesBefore, c.decodes) << c.what;
    }
}

// The two parts add up: "q Q" has 3 bytes and 2 tokens, "0 0 m" has 5 bytes and 3 tokens, giving 8
// and 5.
TEST(ContentStreamPreflight, RunningTotalsKeepWhatWasAccepted) {
    const auto accepted = preflight({plain("q Q"), plain("0 0 m")});
    EXPECT_TRUE(accepted.accepted);
    EXPECT_EQ(accepted.decodedBytes, 8);
    EXPECT_EQ(accepted.tokens, 5);

    // The open literal refuses the second part, which adds nothing to either total, and the third
    // part isn't counted either.
    const auto refusedSecond = preflight({plain("q Q"), plain("(open"), plain("q")});
    EXPECT_FALSE(refusedSecond.accepted);
    EXPECT_EQ(refusedSecond.decodedBytes, 3) << "only the first part";
    EXPECT_EQ(refusedSecond.tokens, 2);

    // Totals carried in from earlier streams of the same page.
    std::string halfTokens;
    // Each "q" and its newline make one token and two bytes, so two such parts hold 250,000
    // tokens. The newline at the end also keeps an appended "Q" a token of its own.
    for (int index = 0; index < 125'000; ++index) halfTokens += "q\n";
    EXPECT_TRUE(preflight({plain(halfTokens), plain(halfTokens)}).accepted) << "exactly 250,000 tokens";
    EXPECT_FALSE(preflight({plain(halfTokens), plain(halfTokens + "Q")}).accepted) << "250,001 tokens";
    // The same limit reached through the carried-in total: 249,999 plus one token is still
    // accepted, 250,000 plus one is not.
    EXPECT_TRUE(preflight({plain("q")}, 0, 249'999).accepted);
    EXPECT_FALSE(preflight({plain("q")}, 0, 250'000).accepted);
    const std::int64_t budget = PDFContentStreamPreflight::kMaximumDecodedBytes;
    // Three bytes on top of the budget less 3 meet it exactly; starting one byte higher exceeds
    // it.
    EXPECT_TRUE(preflight({plain("q Q")}, budget - 3).accepted);
    EXPECT_FALSE(preflight({plain("q Q")}, budget - 2).accepted) << "decoded total one byte past 256 MiB";
}

// The same content passes as the first part of the totals test, so the refusal here comes from the
// cancellation alone, and no bytes are added to the total.
TEST(ContentStreamPreflight, ACancelledTaskIsRefused) {
    const auto document = pageWithParts({plain("q Q")});
    ASSERT_TRUE(document);
    const PDFContentStream stream = PDFContentStream::forPage(document->page(0), {});
    std::int64_t decoded = 0;
    std::int64_t tokens = 0;
    const PDFCompressionCancellationContext cancelled([] { return true; });
    EXPECT_FALSE(PDFContentStreamPreflight::accepts(stream, decoded, tokens, cancelled));
    EXPECT_EQ(decoded, 0);
}

}  // namespace
}  // namespace media_compression
