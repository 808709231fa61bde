// The fingerprint of an annotation's private editing dictionary: a SHA-256
// over length-prefixed tokens (big-endian 64-bit counts), stream payloads
// by their decoded bytes, and, under mirror normalization, the mirror's
// copied geometry and shared appearance in their rounded forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "fuzz_seed_corpus.hpp"

#include "media_compression/pdf_annotation_extension_inventory.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using media_compression::testing::flateCompressed;
using media_compression::testing::flateCompressedZeros;
using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

struct Object {
    std::string body;  // a stream's dictionary entries when `data` is given
    // Presence decides, not content: an empty string still makes a stream, nullopt makes a plain
    // object.
    std::optional<std::string> data;
};

Object plain(std::string body) { return {std::move(body), std::nullopt}; }
Object stream(std::string entries, std::string data) { return {std::move(entries), std::move(data)}; }

// Objects numbered from 4 (object 3 is the one page); the extension
// dictionary to fingerprint and the annotations handed to the inventory,
// by number (0: none).
struct Probe {
    // The object at index i gets the number 4 + i. The rows initialise this struct by position, as
    // in {objects, 4, 0, 0, 0}, so the order of the members must not change.
    std::vector<Object> objects;
    int extension = 4;
    int annotation = 0;
    int original = 0;
    int counterpart = 0;
};

// Turns the number 0 into "no object", which is how a probe leaves out the annotation, the
// original or the counterpart. Objects are looked up with generation 0.
std::optional<pdfmodel::PdfObj> objectOf(const pdfmodel::Document& document, int number) {
    if (number == 0) return std::nullopt;
    return pdfmodel::PdfObj(document.qpdf().getObjectByID(number, 0));
}

// The probe's document; named ones are also seeds of the fuzz corpus.
std::string documentBytes(const Probe& probe, const std::string& seed = "") {
    PDFFixtureBuilder builder;
    builder.addPage();
    for (const auto& object : probe.objects) {
        if (object.data) builder.addStreamWithLength(object.body, *object.data);
        else builder.add(object.body);
    }
    std::string bytes = builder.bytes();
    // Without a name nothing is compared with the corpus. Probes that merely serve as the other
    // side of a comparison leave it out.
    if (!seed.empty()) media_compression::testing::expectFuzzSeed(media_compression::testing::seedName("extension", seed), bytes);
    return bytes;
}

// Runs one probe from its bytes to its fingerprint and returns failures as words in the same
// string, so a table can compare both kinds of result. No such word begins with "extension:".
std::string fingerprintOf(const Probe& probe, const std::string& seed = "") {
    const auto document = pdfmodel::Document::openBytes(documentBytes(probe, seed));
    if (!document) return "document cannot be opened";
    SemanticPDFInventory owner(*document, PDFCompressionCancellationContext::disabled());
    owner.reset(SemanticPDFInventory::Budget::standard);
    try {
        // Built inside the try block, so a Failure thrown while the inventory looks at the
        // annotations is reported like one thrown by the fingerprint itself.
        PDFAnnotationExtensionInventory inventory(owner, objectOf(*document, probe.annotation),
                                                  objectOf(*document, probe.original),
                                                  objectOf(*document, probe.counterpart));
        return inventory.fingerprint(*objectOf(*document, probe.extension), 0);
    } catch (const Failure& failure) {
        return failure.failureCase() == Failure::Case::limit ? "limit" : "unknown";
    }
}

// Each token as its byte count (unsigned 64-bit, big-endian) and its bytes.
void appendToken(std::string& bytes, std::string_view token) {
    // Held in 64 bits whatever the width of size_t, so the shift by 56 is defined. The token "AP"
    // becomes seven zero bytes, a byte 2 and the two letters. The count in front keeps token
    // borders apart: "a", "bc" and "ab", "c" give different bytes.
    const std::uint64_t length = token.size();
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFFu));
    bytes += token;
}

// The fingerprint of a token list, hashed in one piece.
std::string oneShot(const std::vector<std::string>& tokens) {
    // Builds the expected value without the inventory's own writer, so a change in the token
    // format or the length prefix shows up as a different hash.
    std::string bytes;
    for (const auto& token : tokens) appendToken(bytes, token);
    return "extension:" + support::sha256Hex(bytes);
}

// A highlight annotation (4) with its private dictionary (5) and mirror
// (6); objects from 7 on follow.
Probe highlight(const std::string& annotationEntries, const std::string& mirrorEntries,
                std::vector<Object> further = {}, bool normalized = true) {
    // The numbers in the entries are fixed: the annotation 4 points to the private dictionary 5
    // and that to the mirror 6, so these three must stay first. The fingerprint is taken of 5.
    // Without normalization the annotation is not handed over, and the mirror's values are then
    // written like those of an ordinary dictionary.
    Probe probe;
    probe.objects = {plain("<< /Type /Annot /Subtype /Highlight " + annotationEntries + " /AAPL:AKExtras 5 0 R >>"),
                     plain("<< /AAPL:AKPDFAnnotationDictionary 6 0 R >>"),
                     plain("<< /Subtype /Highlight " + mirrorEntries + " >>")};
    for (auto& object : further) probe.objects.push_back(std::move(object));
    probe.extension = 5;
    probe.annotation = normalized ? 4 : 0;
    return probe;
}

// The coordinate 30.004 tells the two forms apart: written plainly it stays "real:30.004", as
// copied geometry it becomes "r:30.0".
const std::string kRect = "/Rect [10 20 30.004 40]";
const std::string kQuads = "/QuadPoints [100.001999 0 1 0 0 1 1 1]";
const std::vector<std::string> kMirrorHead = {"dictionary:1", "AAPL:AKPDFAnnotationDictionary"};
// Keys are written in sorted order, and Subtype sorts after AP, QuadPoints and Rect, so these
// tokens close the mirror in the rows that use them.
const std::vector<std::string> kHighlight = {"Subtype", "name", "Highlight"};

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> tokens;
    for (auto& part : parts) tokens.insert(tokens.end(), part.begin(), part.end());
    return tokens;
}

TEST(AnnotationExtensionInventory, WritesTheExactTokenStream) {
    const std::vector<std::string> plainRect = {"Rect", "array:4", "number:10", "number:20", "real:30.004", "number:40"};
    const std::vector<std::string> standardRect = {"Rect", "standard-mirror:Rect:4", "r:10.0", "r:20.0", "r:30.0",
                                                   "r:40.0"};
    // Object 7 is a second annotation with a mirror of its own written inline. Its /Rect equals
    // its mirror's, so both sides are copies and the rounded form is used, even though the two
    // annotations lie in different places.
    Probe counterpartCopies = highlight(kRect, kRect,
        {plain("<< /Subtype /Highlight /Rect [1 2 3 4] /AAPL:AKExtras << /AAPL:AKPDFAnnotationDictionary "
               "<< /Subtype /Highlight /Rect [1 2 3 4] >> >> >>")});
    counterpartCopies.counterpart = 7;
    // Here the counterpart's mirror has 4.5 where the annotation has 4. The probe's own mirror is
    // still an exact copy, but its /Rect falls back to the plain tokens: the rounded form needs
    // both sides to be copies.
    Probe counterpartDiffers = highlight(kRect, kRect,
        {plain("<< /Subtype /Highlight /Rect [1 2 3 4] /AAPL:AKExtras << /AAPL:AKPDFAnnotationDictionary "
               "<< /Subtype /Highlight /Rect [1 2 3 4.5] >> >> >>")});
    counterpartDiffers.counterpart = 7;
    // The original has 100.002 and the annotation 100.001999. Near 100, single-precision values
    // are 1/131072 apart; the two fractions come to 262.144 and 262.013 steps and both round to
    // 262. They are the same float, so the original's number is written.
    Probe snapped = highlight(kQuads, kQuads, {plain("<< /Subtype /Highlight /QuadPoints [100.002 0 1 0 0 1 1 1] >>")});
    snapped.original = 7;
    struct Row {
        const char* what;
        Probe probe;
        std::vector<std::string> tokens;
    };
    // The first row fixes the basic forms: keys sorted whatever their order in the file, the entry
    // count in the dictionary token, 2.0 written as the whole number 2, -1.5 as a real, and type
    // words that keep a string and a name apart. In the appearance row the decoded bytes come
    // before the stream's dictionary, which lists BBox and Subtype but no Length.
    const std::vector<Row> rows = {
        {"scalars, a string and a name",
         {{plain("<< /B 2.0 /A (x) /C /x /D [null true -1.5] >>")}, 4, 0, 0, 0},
         {"dictionary:4", "A", "string", "x", "B", "number:2", "C", "name", "x", "D", "array:3", "null", "true",
          "real:-1.5"}},
        {"a mirror Rect without normalization", highlight(kRect, kRect, {}, false),
         concat({kMirrorHead, {"dictionary:2"}, plainRect, kHighlight})},
        {"a mirror Rect that copies the annotation's", highlight(kRect, kRect),
         concat({kMirrorHead, {"dictionary:2"}, standardRect, kHighlight})},
        {"a mirror Rect that differs from the annotation's", highlight(kRect, "/Rect [10 20 30 40]"),
         concat({kMirrorHead, {"dictionary:2", "Rect", "array:4", "number:10", "number:20", "number:30", "number:40"},
                 kHighlight})},
        {"a counterpart whose mirror copies its Rect too", counterpartCopies,
         concat({kMirrorHead, {"dictionary:2"}, standardRect, kHighlight})},
        {"a counterpart whose mirror does not", counterpartDiffers,
         concat({kMirrorHead, {"dictionary:2"}, plainRect, kHighlight})},
        {"QuadPoints of 8 copied", highlight(kQuads, kQuads),
         concat({kMirrorHead,
                 {"dictionary:2", "QuadPoints", "standard-mirror:QuadPoints:8", "r:100.0", "r:0.0", "r:1.0", "r:0.0",
                  "r:0.0", "r:1.0", "r:1.0", "r:1.0"},
                 kHighlight})},
        {"QuadPoints within noise of the original's take the original's", snapped,
         concat({kMirrorHead,
                 {"dictionary:2", "QuadPoints", "standard-mirror:QuadPoints:8", "r:100.002", "r:0.0", "r:1.0",
                  "r:0.0", "r:0.0", "r:1.0", "r:1.0", "r:1.0"},
                 kHighlight})},
        {"QuadPoints of 12 are no quadrilaterals",
         highlight("/QuadPoints [0 0 1 0 0 1 1 1 2 2 3 3]", "/QuadPoints [0 0 1 0 0 1 1 1 2 2 3 3]"),
         concat({kMirrorHead,
                 {"dictionary:2", "QuadPoints", "array:12", "number:0", "number:0", "number:1", "number:0",
                  "number:0", "number:1", "number:1", "number:1", "number:2", "number:2", "number:3", "number:3"},
                 kHighlight})},
        {"the annotation's own appearance, shared by the mirror",
         highlight("/AP 7 0 R", "/AP 7 0 R",
                   {plain("<< /N 8 0 R >>"), stream("/Subtype /Form /BBox [0 0 100.0004 50]", "q Q")}),
         concat({kMirrorHead,
                 {"dictionary:2", "AP", "dictionary:1", "N", "stream:0", "q Q", "dictionary:2", "BBox",
                  "shared-appearance-bounds", "r:0.0", "r:0.0", "r:100.0", "r:50.0", "Subtype", "name", "Form"},
                 kHighlight})},
    };
    for (const auto& row : rows) EXPECT_EQ(fingerprintOf(row.probe, row.what), oneShot(row.tokens)) << row.what;

    // 0.00003 from the original's, but no longer the same single-precision
    // value: that is no noise, and the mirror keeps its own QuadPoints.
    const std::string nearQuads = "/QuadPoints [100.00197 0 1 0 0 1 1 1]";
    // 100.00197 lies at 258.2 steps of 1/131072 above 100 and the original at 262.1, so they round
    // to different floats.
    Probe apart =
        highlight(nearQuads, nearQuads, {plain("<< /Subtype /Highlight /QuadPoints [100.002 0 1 0 0 1 1 1] >>")});
    apart.original = 7;
    EXPECT_EQ(fingerprintOf(apart),
              oneShot(concat({kMirrorHead,
                              {"dictionary:2", "QuadPoints", "standard-mirror:QuadPoints:8", "r:100.0", "r:0.0",
                               "r:1.0", "r:0.0", "r:0.0", "r:1.0", "r:1.0", "r:1.0"},
                              kHighlight})));
}

// A private dictionary (4) with a stream (5) in it.
Probe withStream(const std::string& entries, const std::string& data) {
    // The entry /K beside the stream makes the dictionary hold an ordinary value too, so the
    // stream's tokens are checked as part of a larger list.
    return {{plain("<< /S 5 0 R /K 1 >>"), stream(entries, data)}, 4, 0, 0, 0};
}

// The shared-appearance pair: the mirror's appearance (9, normal stream 10)
// against the annotation's (7, normal stream 8).
Probe separateAppearances(const std::string& ownBox, const std::string& mirrorBox, bool normalized) {
    // Two appearance dictionaries with two streams of the same content, so the bounds are the one
    // thing that can differ. Comparing the normalized with the plain fingerprint of the same
    // document then shows whether the shared form was used.
    return highlight("/AP 7 0 R", "/AP 9 0 R",
                     {plain("<< /N 8 0 R >>"), stream("/Subtype /Form /BBox " + ownBox, "q Q"),
                      plain("<< /N 10 0 R >>"), stream("/Subtype /Form /BBox " + mirrorBox, "q Q")},
                     normalized);
}

TEST(AnnotationExtensionInventory, ComparesWhatMeansTheSame) {
    const std::string content = "q 1 0 0 1 0 0 cm 0 0 10 10 re f Q\n";
    struct Row {
        const char* what;
        Probe left;
        Probe right;
        bool equal;
    };
    // Compression does not count: the deflated stream and the plain one give the same fingerprint,
    // so neither the encoded bytes nor /Filter and /Length enter it. In the last two rows both
    // sides are the same document, normalized on the left. A difference means the equal
    // appearances were written in the shared form; equality means that bounds of 50 and 50.5 kept
    // them in the plain one.
    const std::vector<Row> rows = {
        {"key order and 2 against 2.0", {{plain("<< /B 2 /A (x) >>")}, 4, 0, 0, 0},
         {{plain("<< /A (x) /B 2.0 >>")}, 4, 0, 0, 0}, true},
        {"a string against a name of the same text", {{plain("<< /A (x) >>")}, 4, 0, 0, 0},
         {{plain("<< /A /x >>")}, 4, 0, 0, 0}, false},
        {"equal decoded bytes, other compression", withStream("/Subtype /Form", content),
         withStream("/Subtype /Form /Filter /FlateDecode", flateCompressed(content)), true},
        {"other decoded bytes", withStream("/Subtype /Form", content), withStream("/Subtype /Form", content + " "),
         false},
        {"one dictionary reached through two keys is written twice",
         {{plain("<< /A 5 0 R /B 5 0 R >>"), plain("<< /X [1 2] >>")}, 4, 0, 0, 0},
         {{plain("<< /A << /X [1 2] >> /B << /X [1 2] >> >>")}, 4, 0, 0, 0}, true},
        {"shared appearance bounds that round to the same thousandths",
         highlight("/AP 7 0 R", "/AP 7 0 R", {plain("<< /N 8 0 R >>"), stream("/BBox [0 0 100.0004 50]", "q Q")}),
         highlight("/AP 7 0 R", "/AP 7 0 R", {plain("<< /N 8 0 R >>"), stream("/BBox [0 0 99.9996 50]", "q Q")}),
         true},
        {"the same bounds without normalization",
         highlight("/AP 7 0 R", "/AP 7 0 R", {plain("<< /N 8 0 R >>"), stream("/BBox [0 0 100.0004 50]", "q Q")},
                   false),
         highlight("/AP 7 0 R", "/AP 7 0 R", {plain("<< /N 8 0 R >>"), stream("/BBox [0 0 99.9996 50]", "q Q")},
                   false),
         false},
        {"separate appearances with equal bounds and content are shared",
         separateAppearances("[0 0 100 50]", "[0 0 100 50]", true),
         separateAppearances("[0 0 100 50]", "[0 0 100 50]", false), false},
        {"normal streams whose bounds differ never share",
         separateAppearances("[0 0 100 50]", "[0 0 100 50.5]", true),
         separateAppearances("[0 0 100 50]", "[0 0 100 50.5]", false), true},
    };
    for (const auto& row : rows) {
        const std::string left = fingerprintOf(row.left, row.what);
        // Without this check two probes that both fail would compare as "limit" against "limit"
        // and pass as equal.
        ASSERT_TRUE(left.starts_with("extension:")) << row.what << ": " << left;
        if (row.equal) EXPECT_EQ(left, fingerprintOf(row.right)) << row.what;
        else EXPECT_NE(left, fingerprintOf(row.right)) << row.what;
    }
}

std::string ones(int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text += "1 ";
    return text;
}

// Reaching one object twice is allowed, as the two-key row above shows; reaching it again from
// within itself is not. The rows close the loop through a dictionary, an array and a stream's own
// dictionary. Each ends in a Failure with the case limit, so no fingerprint of a partly read
// dictionary gets out.
TEST(AnnotationExtensionInventory, RefusesCyclesAndWhatItCannotRead) {
    struct Row {
        const char* what;
        Probe probe;
        const char* expected;
    };
    // A stream whose filter cannot be decoded is refused as well, instead of being hashed by its
    // encoded bytes. The array row needs no nesting: 4,097 plain numbers use up the budget by
    // their count alone.
    const std::vector<Row> rows = {
        {"a dictionary that contains itself", {{plain("<< /Self 4 0 R >>")}, 4, 0, 0, 0}, "limit"},
        {"a dictionary that contains itself through an array", {{plain("<< /A [1 << /B 4 0 R >>] >>")}, 4, 0, 0, 0},
         "limit"},
        {"an array that contains itself", {{plain("<< /A 5 0 R >>"), plain("[1 5 0 R]")}, 4, 0, 0, 0}, "limit"},
        {"a stream whose dictionary holds the stream", {{plain("<< /S 5 0 R >>"), stream("/Self 5 0 R", "x")}, 4, 0, 0, 0},
         "limit"},
        {"a stream whose filter the bounded copy refuses",
         {{plain("<< /S 5 0 R >>"), stream("/Filter /JBIG2Decode", "x")}, 4, 0, 0, 0}, "limit"},
        {"an array longer than the node budget", {{plain("<< /A [" + ones(4097) + "] >>")}, 4, 0, 0, 0}, "limit"},
    };
    for (const auto& row : rows) EXPECT_EQ(fingerprintOf(row.probe, row.what), row.expected) << row.what;
}

// 60 << 20 is 62,914,560 bytes; the cast makes the shift happen in size_t.
constexpr std::size_t kSixtyMebibytes = std::size_t{60} << 20;

// Two streams of 60 MiB fit the 128 MiB that one operation may read; a third
// stream takes the total over it. (The peak memory of reading them one at a
// time is measured by bench/run.d/annotation-extension.sh.)
TEST(AnnotationExtensionInventory, ReadsPayloadsWithinTheirTotal) {
    // Compressed once and used for both large streams. The file stays small, since the total is
    // about decoded bytes and not about the size of the document.
    const std::string sixty = flateCompressedZeros(kSixtyMebibytes);
    PDFFixtureBuilder builder;
    builder.addPage();
    // The dictionaries become objects 4 and 5 and the three streams 6, 7 and 8. The order of these
    // calls therefore has to match the references.
    builder.add("<< /P1 6 0 R /P2 7 0 R >>");
    builder.add("<< /P1 6 0 R /P2 7 0 R /P3 8 0 R >>");
    builder.addStreamWithLength("/Filter /FlateDecode", sixty);
    builder.addStreamWithLength("/Filter /FlateDecode", sixty);
    // 60 + 60 + 9 = 129 MiB, just over the total. With 8 MiB the sum would be exactly 128 and
    // would not show the refusal.
    builder.addStreamWithLength("/Filter /FlateDecode", flateCompressedZeros(std::size_t{9} << 20));
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    SemanticPDFInventory owner(*document, PDFCompressionCancellationContext::disabled());
    // All calls share one owner, so the reset at the start is what gives back the whole total.
    // Without it the 120 MiB of the first call would still count against the next.
    const auto fingerprint = [&](int number) -> std::string {
        owner.reset(SemanticPDFInventory::Budget::standard);
        try {
            return PDFAnnotationExtensionInventory(owner).fingerprint(*objectOf(*document, number), 0);
        } catch (const Failure& failure) {
            return failure.failureCase() == Failure::Case::limit ? "limit" : "unknown";
        }
    };

    // The same tokens hashed in one piece: the streams' dictionaries keep
    // nothing once Length and Filter are left out.
    std::string tokens;
    appendToken(tokens, "dictionary:2");
    for (const char* key : {"P1", "P2"}) {
        appendToken(tokens, key);
        // Both streams get the same token although they are objects 6 and 7, so the object number
        // does not enter the fingerprint.
        appendToken(tokens, "stream:0");
        // The payload enters as one token with its decoded length in front, so the 60 MiB of zeros
        // are hashed in full and not in their compressed form.
        appendToken(tokens, std::string(kSixtyMebibytes, '\0'));
        appendToken(tokens, "dictionary:0");
    }
    EXPECT_EQ(fingerprint(4), "extension:" + support::sha256Hex(tokens));
    EXPECT_EQ(fingerprint(5), "limit") << "a third stream over the 128 MiB total";
    // Repeated after the refusal on purpose: a failed operation must leave nothing behind that
    // makes the next one fail.
    EXPECT_TRUE(fingerprint(4).starts_with("extension:")) << "every operation starts with the whole total";
}

}  // namespace
}  // namespace media_compression
