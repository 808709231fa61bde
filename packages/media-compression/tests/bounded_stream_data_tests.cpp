// The bounded copy of stream data over streams written byte for byte: the
// declared length, the filter chain's worst case, what the file really
// holds, and what decoding really produces, each checked against the limits.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_stream_decode_preflight.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using media_compression::testing::flateCompressed;
using media_compression::testing::flateCompressedZeros;

constexpr std::int64_t kLarge = std::int64_t{1} << 30;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A document holding one stream under the catalog's /S.
std::unique_ptr<pdfmodel::Document> documentWithStream(const std::string& dictionary, const std::string& data) {
    PDFFixtureBuilder builder;
    builder.add("5");  // object 3, an indirect length
    builder.addPage();
    const int stream = builder.addStream(dictionary, data);
    builder.setCatalogEntries("/S " + PDFFixtureBuilder::reference(stream));
    return pdfmodel::Document::openBytes(builder.bytes());
}

std::optional<PDFStreamData> copied(const std::string& dictionary, const std::string& data, std::int64_t encodedLimit,
                                    std::int64_t decodedLimit) {
    const auto document = documentWithStream(dictionary, data);
    EXPECT_TRUE(document) << dictionary;
    if (!document) return std::nullopt;
    return PDFBoundedStreamData::copy(*document->catalog().get("S"), encodedLimit, decodedLimit);
}

std::string nestedHex(std::string data, int layers) {
    static const char digits[] = "0123456789ABCDEF";
    for (int layer = 0; layer < layers; ++layer) {
        std::string hex;
        for (const char character : data) {
            const auto byte = static_cast<unsigned char>(character);
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        data = hex + ">";
    }
    return data;
}

std::string lengthEntry(const std::string& data) { return "/Length " + std::to_string(data.size()); }

TEST(BoundedStreamData, RefusesOrCopiesByTheRules) {
    const std::string hundred(100, 'x');
    const std::string jpeg = "\xFF\xD8\xFF\xE0 not decoded here \xFF\xD9";
    const std::string flatedJpeg = flateCompressed(jpeg);
    const std::string eightLayers = nestedHex("x", 8);
    // PNG predictor rows of 4 and of 5 bytes, each after its filter byte 0.
    const std::string predictedRows = flateCompressed(std::string("\0abcd\0efgh", 10));
    const std::string predictedFives = flateCompressed(std::string("\0abcde\0fghij", 12));
    // Repairing a wrong /Length, qpdf reads up to "endstream", the end of line
    // before it included: 76 bytes.
    const std::string seventyFive(75, 'y');
    const std::string seventySix = seventyFive + "\n";
    struct Case {
        const char* what;
        std::string dictionary;
        std::string data;
        std::int64_t encodedLimit;
        std::int64_t decodedLimit;
        std::optional<std::string> expected;
        PDFDataFormat format = PDFDataFormat::raw;
    };
    const Case cases[] = {
        {"no filter, decoded limit below the length", "<< /Length 100 >>", hundred, kLarge, 99, std::nullopt},
        {"no filter, decoded limit at the length", "<< /Length 100 >>", hundred, kLarge, 100, hundred},
        {"indirect length", "<< /Length 3 0 R >>", "12345", kLarge, kLarge, "12345"},
        {"no length", "<< >>", hundred, kLarge, kLarge, std::nullopt},
        {"negative length", "<< /Length -1 >>", hundred, kLarge, kLarge, std::nullopt},
        {"real length", "<< /Length 100.0 >>", hundred, kLarge, kLarge, std::nullopt},
        {"string length", "<< /Length (100) >>", hundred, kLarge, kLarge, std::nullopt},
        {"length at the encoded limit", "<< /Length 100 >>", hundred, 100, kLarge, hundred},
        {"length one over the encoded limit", "<< /Length 100 >>", hundred, 99, kLarge, std::nullopt},
        // The AHx data is longer than its declared 10 bytes; qpdf reads it all.
        {"AHx Fl at its worst case", "<< /Length 10 /Filter [/AHx /Fl] >>", nestedHex(flateCompressed("z"), 1), kLarge,
         10320, "z"},
        {"AHx Fl one below its worst case", "<< /Length 10 /Filter [/AHx /Fl] >>", nestedHex(flateCompressed("z"), 1),
         kLarge, 10319, std::nullopt},
        {"CCITTFaxDecode", "<< /Length 100 /Filter /CCITTFaxDecode >>", hundred, kLarge, kLarge, std::nullopt},
        {"CCF in a chain", "<< /Length 100 /Filter [/AHx /CCF] >>", hundred, kLarge, kLarge, std::nullopt},
        {"JBIG2Decode", "<< /Length 100 /Filter [/JBIG2Decode] >>", hundred, kLarge, kLarge, std::nullopt},
        {"Crypt", "<< /Length 100 /Filter [/Crypt /FlateDecode] >>", hundred, kLarge, kLarge, std::nullopt},
        {"lower-case flatedecode", "<< /Length 100 /Filter /flatedecode >>", hundred, kLarge, kLarge, std::nullopt},
        {"invalid UTF-8 name", "<< /Length 100 /Filter [/Fl /Fl#FF#FE] >>", hundred, kLarge, kLarge, std::nullopt},
        {"nine names", "<< /Length 100 /Filter [/AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx] >>", hundred, kLarge,
         kLarge, std::nullopt},
        {"eight known names", "<< " + lengthEntry(eightLayers) + " /Filter [/AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx] >>",
         eightLayers, kLarge, kLarge, "x"},
        {"empty filter array", "<< /Length 100 /Filter [] >>", hundred, kLarge, 100, hundred},
        {"null in the filter array", "<< /Length 100 /Filter [/AHx null] >>", hundred, kLarge, kLarge, std::nullopt},
        {"string in the filter array", "<< /Length 100 /Filter [(AHx)] >>", hundred, kLarge, kLarge, std::nullopt},
        {"filter as a string", "<< /Length 100 /Filter (AHx) >>", hundred, kLarge, kLarge, std::nullopt},
        {"filter as a dictionary", "<< /Length 100 /Filter << /AHx 1 >> >>", hundred, kLarge, kLarge, std::nullopt},
        {"filter null", "<< /Length 100 /Filter null >>", hundred, kLarge, kLarge, std::nullopt},
        {"DCTDecode stays encoded", "<< " + lengthEntry(jpeg) + " /Filter /DCTDecode >>", jpeg, kLarge, kLarge, jpeg,
         PDFDataFormat::jpegEncoded},
        {"Flate over DCT: the JPEG bytes", "<< " + lengthEntry(flatedJpeg) + " /Filter [/FlateDecode /DCTDecode] >>",
         flatedJpeg, kLarge, kLarge, jpeg, PDFDataFormat::jpegEncoded},
        {"JPXDecode stays encoded", "<< " + lengthEntry(jpeg) + " /Filter /JPXDecode >>", jpeg, kLarge, kLarge, jpeg,
         PDFDataFormat::jpeg2000},
        {"DCT before another filter", "<< " + lengthEntry(flatedJpeg) + " /Filter [/DCTDecode /FlateDecode] >>",
         flatedJpeg, kLarge, kLarge, std::nullopt},
        {"Flate with a PNG predictor", "<< " + lengthEntry(predictedRows) +
             " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>",
         predictedRows, kLarge, kLarge, "abcdefgh"},
        {"parameters in an array", "<< " + lengthEntry(predictedRows) +
             " /Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 4 >>] >>",
         predictedRows, kLarge, kLarge, "abcdefgh"},
        {"parameters with an indirect value", "<< " + lengthEntry(predictedFives) +
             " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 0 R >> >>",
         predictedFives, kLarge, kLarge, "abcdefghij"},
        {"damaged Flate data", "<< /Length 100 /Filter /FlateDecode >>", hundred, kLarge, kLarge, std::nullopt},
        // Declared 1 byte, so the preflight allows a decoded limit of 1; the
        // file holds 2 bytes of hex, decoding to 2 bytes.
        {"decoded one byte over the limit", "<< /Length 1 /Filter /AHx >>", "4142>", kLarge, 1, std::nullopt},
        {"decoded at the limit", "<< /Length 1 /Filter /AHx >>", "4142>", kLarge, 2, "AB"},
        // qpdf reads the 76 bytes the file holds, whatever /Length says.
        {"length lies: both limits hold", "<< /Length 10 >>", seventyFive, 76, 76, seventySix},
        {"length lies: encoded limit", "<< /Length 10 >>", seventyFive, 75, kLarge, std::nullopt},
        {"length lies: decoded limit", "<< /Length 10 >>", seventyFive, kLarge, 75, std::nullopt},
        {"negative encoded limit", "<< /Length 0 >>", "", -1, kLarge, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = copied(c.dictionary, c.data, c.encodedLimit, c.decodedLimit);
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.what;
        if (!result) continue;
        EXPECT_EQ(result->data, *c.expected) << c.what;
        EXPECT_EQ(result->format, c.format) << c.what;
    }
}

// zlib data with the header bytes `cmf` and `flags`, the check bits made
// right, before `body`.
std::string zlibHeader(unsigned char cmf, unsigned char flags) {
    const unsigned remainder = ((unsigned{cmf} << 8) + flags) % 31;
    const auto check = static_cast<unsigned char>(remainder == 0 ? 0 : 31 - remainder);
    return {static_cast<char>(cmf), static_cast<char>(flags | check)};
}

// A lone FlateDecode without decode parameters is inflated by the copy
// itself; with /Predictor 1 (no prediction) it goes through qpdf's Flate
// pipeline. Both must give the same bytes and refuse the same data, qpdf's
// leniency included: data cut short, a wrong check value and bytes after
// the end of the deflate stream keep what was inflated.
TEST(BoundedStreamData, ALoneFlateFilterDecodesAsQpdfDecodes) {
    std::string text;
    for (int line = 0; text.size() < 20000; ++line)
        text += "Rechnung " + std::to_string(line) + ", Betrag " + std::to_string(line * 7 % 1000) + " EUR\n";
    const std::string flate = flateCompressed(text);
    const std::string body = flate.substr(2);
    const std::string fiveThousand = flateCompressed(std::string(5000, 'a'));
    // Long enough to be inflated in several output steps.
    std::string longText;
    for (int line = 0; longText.size() < 700000; ++line)
        longText += "Position " + std::to_string(line * 7919 % 100003) + ": " + std::to_string(line) + " Stueck\n";
    const std::string longFlate = flateCompressed(longText);
    const auto longWhole = static_cast<std::int64_t>(longFlate.size());
    const auto longSize = static_cast<std::int64_t>(longText.size());
    std::string damaged = flate;
    damaged.replace(100, 40, std::string(40, '\xFF'));
    std::string wrongCheck = flate;
    wrongCheck.back() = static_cast<char>(wrongCheck.back() ^ 1);
    enum class Expect { exactly, properPrefix, refused };
    struct Case {
        const char* what;
        std::string data;
        std::int64_t declaredLength;  // below the data's size: qpdf reads it all
        std::int64_t decodedLimit;
        Expect expect;
        std::string expected = {};
    };
    const auto whole = static_cast<std::int64_t>(flate.size());
    const Case cases[] = {
        {"whole", flate, whole, kLarge, Expect::exactly, text},
        {"cut inside the check value", flate.substr(0, flate.size() - 2), whole - 2, kLarge, Expect::exactly, text},
        {"check value missing", flate.substr(0, flate.size() - 4), whole - 4, kLarge, Expect::exactly, text},
        {"wrong check value", wrongCheck, whole, kLarge, Expect::exactly, text},
        {"cut in the middle", flate.substr(0, flate.size() / 2), whole / 2, kLarge, Expect::properPrefix},
        {"bytes after the end", flate + "trailing garbage", whole + 16, kLarge, Expect::exactly, text},
        {"a second stream after the end", flate + flateCompressed("zweiter"), whole, kLarge, Expect::exactly, text},
        {"damaged deflate data", damaged, whole, kLarge, Expect::refused},
        {"header check wrong", "\x78\x9D" + body, whole, kLarge, Expect::refused},
        {"not the deflate method", zlibHeader(0x77, 0) + body, whole, kLarge, Expect::refused},
        {"window beyond 32 KiB", zlibHeader(0x88, 0) + body, whole, kLarge, Expect::refused},
        {"smaller window", zlibHeader(0x78 - 0x10, 0x80) + body, whole, kLarge, Expect::exactly, text},
        {"preset dictionary", zlibHeader(0x78, 0x20) + "\x01\x02\x03\x04" + body, whole + 4, kLarge, Expect::refused},
        {"preset dictionary cut short", zlibHeader(0x78, 0x20) + "\x01\x02", 4, kLarge, Expect::exactly, ""},
        {"header only", flate.substr(0, 2), 2, kLarge, Expect::exactly, ""},
        {"one byte", flate.substr(0, 1), 1, kLarge, Expect::exactly, ""},
        {"no data", "", 0, kLarge, Expect::exactly, ""},
        // A declared length of 4 passes the preflight from a decoded limit of
        // 4,128 bytes.
        {"decoded at the limit", fiveThousand, 4, 5000, Expect::exactly, std::string(5000, 'a')},
        {"decoded one byte over the limit", fiveThousand, 4, 4999, Expect::refused},
        {"limit zero, nothing decoded", flate.substr(0, 2), 0, 0, Expect::exactly, ""},
        {"several output steps", longFlate, longWhole, kLarge, Expect::exactly, longText},
        {"several output steps, at the limit", longFlate, longSize / 1032, longSize, Expect::exactly, longText},
        {"several output steps, one byte over the limit", longFlate, longSize / 1032, longSize - 1, Expect::refused},
    };
    const std::string direct[] = {"/Filter /FlateDecode", "/Filter /Fl", "/Filter [/FlateDecode] /DecodeParms [null]",
                                  "/Filter /FlateDecode /DecodeParms null"};
    const std::string throughQpdf = "/Filter /FlateDecode /DecodeParms << /Predictor 1 >>";
    for (const auto& c : cases) {
        const std::string length = "/Length " + std::to_string(c.declaredLength) + " ";
        const auto expected = copied("<< " + length + throughQpdf + " >>", c.data, kLarge, c.decodedLimit);
        switch (c.expect) {
        case Expect::exactly:
            ASSERT_TRUE(expected) << c.what;
            EXPECT_EQ(expected->data, c.expected) << c.what;
            break;
        case Expect::properPrefix:
            ASSERT_TRUE(expected) << c.what;
            EXPECT_GT(expected->data.size(), 0u) << c.what;
            EXPECT_LT(expected->data.size(), text.size()) << c.what;
            EXPECT_EQ(text.compare(0, expected->data.size(), expected->data), 0) << c.what;
            break;
        case Expect::refused: EXPECT_FALSE(expected) << c.what; break;
        }
        for (const auto& filter : direct) {
            const auto result = copied("<< " + length + filter + " >>", c.data, kLarge, c.decodedLimit);
            ASSERT_EQ(result.has_value(), expected.has_value()) << c.what << " with " << filter;
            if (!result) continue;
            EXPECT_EQ(result->data, expected->data) << c.what << " with " << filter;
        }
    }
}

// Resident bytes among the whole pages within [begin, begin + length).
std::size_t residentBytes(const char* begin, std::size_t length) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + length) / page * page;
    if (end <= first) return 0;
    std::vector<unsigned char> pages((end - first) / page);
    if (::mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0) return 0;
    std::size_t resident = 0;
    for (const unsigned char flags : pages) resident += (flags & 1u) ? page : 0;
    return resident;
}

// A result large enough that a second thread populates the pages of its
// buffer ahead of inflate: the bytes are the stream's own, and the pages
// populated beyond its end are given back, so that the large reservation
// behind the result holds no more memory than the result itself.
TEST(BoundedStreamData, ALargeFlateResultIsExactAndHoldsNoPagesBeyondIt) {
    std::string text;
    text.reserve(25 * static_cast<std::size_t>(kMiB));
    for (std::int64_t line = 0; text.size() < 24 * static_cast<std::size_t>(kMiB); ++line)
        text += "Position " + std::to_string(line * 7919 % 100003) + ": " + std::to_string(line) + " Stueck\n";
    const std::string flate = flateCompressed(text);
    // The preflight takes the declared length; qpdf reads all the data.
    const std::string declared = "/Length " + std::to_string(text.size() / 1032);
    const auto result = copied("<< " + declared + " /Filter /FlateDecode >>", flate, kLarge, kLarge);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->data.size(), text.size());
    EXPECT_TRUE(result->data == text) << "the large result differs from the stream's data";
    const std::string& data = result->data;
    // Eight MiB beyond the result would have been populated ahead of it.
    ASSERT_GT(data.capacity(), data.size() + 16 * static_cast<std::size_t>(kMiB));
    // Without the release about 8 MiB stay resident there. Inflate's own
    // last output step (256 KiB) may lie beyond the result, and with
    // transparent huge pages the writer's last huge page (2 MiB) too.
    const std::size_t beyond = residentBytes(data.data() + data.size(), data.capacity() - data.size());
    EXPECT_LE(beyond, 4 * static_cast<std::size_t>(kMiB));
}

TEST(BoundedStreamData, CopiesFromRewrittenDocuments) {
    PDFFixtureBuilder builder;
    builder.addPage();
    const std::string picture(5000, 'p');
    const int stream = builder.addStreamWithLength("/Filter /FlateDecode", flateCompressed(picture));
    builder.setCatalogEntries("/S " + PDFFixtureBuilder::reference(stream));
    for (const bool objectStreams : {false, true}) {
        const auto document =
            pdfmodel::Document::openBytes(media_compression::testing::rewrittenByQpdf(builder.bytes(), objectStreams));
        ASSERT_TRUE(document);
        const auto result = PDFBoundedStreamData::copy(*document->catalog().get("S"), kLarge, kLarge);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->data, picture);
    }
}

TEST(BoundedStreamData, FilterNamesAreNotAStream) {
    const auto document = documentWithStream("<< /Length 1 >>", "x");
    ASSERT_TRUE(document);
    EXPECT_FALSE(PDFBoundedStreamData::copy(document->catalog(), kLarge, kLarge)) << "a dictionary is no stream";
    EXPECT_FALSE(PDFBoundedStreamData::copy(pdfmodel::PdfObj(), kLarge, kLarge));
}

TEST(StreamDecodePreflight, WorstCaseAlongTheChain) {
    using PDFStreamDecodePreflight::allowsCopy;
    const std::int64_t twoToThe62 = std::int64_t{1} << 62;
    const std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t encodedBytes;
        std::vector<std::string> filters;
        std::int64_t decodedLimit;
        bool allowed;
    };
    const Case cases[] = {
        {1000, {"ASCII85Decode", "FlateDecode"}, 1032000, true},
        {1000, {"ASCII85Decode", "FlateDecode"}, 1031999, false},
        {10, {"AHx", "Fl"}, 10320, true},
        {10, {"AHx", "Fl"}, 10319, false},
        {twoToThe62, {"LZWDecode"}, maximum, false},
        {maximum, {"FlateDecode"}, maximum, false},
        {maximum, {}, maximum, true},
        {-1, {}, 100, false},
        {1, {}, -1, false},
        {1, {"RL"}, 128, true},
        {1, {"RunLengthDecode", "LZW"}, 128 * 4096 - 1, false},
        {1, {"JBIG2Decode"}, maximum, false},
        {1, {"JBIG2"}, maximum, false},
        {1, {"JPX"}, maximum, false},
        {1, {"JPXDecode", "DCT", "A85"}, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowsCopy(c.encodedBytes, c.filters, c.decodedLimit), c.allowed)
            << c.encodedBytes << " " << c.filters.size() << " " << c.decodedLimit;
}

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 200 MiB of zeros in about 200 KiB of Flate data: only a lying /Length gets
// it past the preflight, and then decoding must stop at the decoded limit
// instead of inflating everything first.
TEST(BoundedStreamData, AFlateBombStopsAtTheDecodedLimit) {
    const std::string bomb = flateCompressedZeros(200 * static_cast<std::size_t>(kMiB));
    ASSERT_GT(bomb.size(), 130000u);
    ASSERT_LT(bomb.size(), 300000u);

    const auto truthful = documentWithStream("<< " + lengthEntry(bomb) + " /Filter /FlateDecode >>", bomb);
    ASSERT_TRUE(truthful);
    const std::uint64_t decodesBefore = PDFBoundedStreamData::decodeCount();
    EXPECT_FALSE(PDFBoundedStreamData::copy(*truthful->catalog().get("S"), 64 * kMiB, 128 * kMiB));
    EXPECT_EQ(PDFBoundedStreamData::decodeCount(), decodesBefore) << "refused before any decoding";

    const auto lying = documentWithStream("<< /Length 130000 /Filter /FlateDecode >>", bomb);
    ASSERT_TRUE(lying);
    const long residentBefore = peakResidentKiB();
    EXPECT_FALSE(PDFBoundedStreamData::copy(*lying->catalog().get("S"), 64 * kMiB, 128 * kMiB));
    EXPECT_EQ(PDFBoundedStreamData::decodeCount(), decodesBefore + 1) << "the preflight let it through";
    // Inflating all 200 MiB before comparing would pass this bound. Under
    // AddressSanitizer freed buffers stay resident in its quarantine, so the
    // figure says nothing about this code there.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peakResidentKiB() - residentBefore, 2 * 128 * 1024);
#else
    (void)residentBefore;
#endif
}

}  // namespace
}  // namespace media_compression
