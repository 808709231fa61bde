// The stream-free check over values compared as plain object trees: a
// stream anywhere inside fails it, and so does any value beyond its node,
// byte and depth budgets or a dictionary that contains itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "fuzz_seed_corpus.hpp"

#include "media_compression/pdf_stream_free_semantic_guard.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Failure = PDFStreamFreeSemanticGuard::Failure;

// The guard's verdict on the catalog's /Guarded value, in a document with
// one page and `objects` numbered from 4 on (the page is object 3).
std::string verdict(const std::string& what, const std::string& guarded, const std::vector<std::string>& objects) {
    PDFFixtureBuilder builder;
    builder.addPage();
    for (const auto& body : objects) {
        // A body of `stream ` plus dictionary entries becomes a stream: substr(7) cuts the seven
        // characters of the prefix, so `stream /Type /Metadata` leaves `/Type /Metadata`, and the
        // data is the same short XML each time.
        if (body.starts_with("stream ")) builder.addStreamWithLength(body.substr(7), "<x:xmpmeta/>");
        else builder.add(body);
    }
    // The value may refer to objects by number because the bodies went in right after the page:
    // the first is 4 0 R, the second 5 0 R. An object added before them would shift the references
    // in the rows.
    builder.setCatalogEntries("/Guarded " + guarded);
    const std::string bytes = builder.bytes();
    // Documents of a name or strings near the byte budget are too big for seeds.
    if (bytes.size() < 65536)
        media_compression::testing::expectFuzzSeed(media_compression::testing::seedName("guard", what), bytes);
    // The texts for a document that does not open or has no value match none of the expected
    // verdicts, so a broken fixture shows up as a failed row and cannot count as a refusal.
    const auto document = pdfmodel::Document::openBytes(bytes);
    if (!document) return "document cannot be opened";
    const auto value = document->catalog().get("Guarded");
    if (!value) return "no value";
    // Returning at all is the pass; a refusal arrives as a Failure whose case becomes the verdict.
    // An exception of another type leaves this function and fails the test.
    try {
        PDFStreamFreeSemanticGuard::validate(*value);
        return "pass";
    } catch (const Failure& failure) {
        switch (failure.failureCase()) {
        case Failure::Case::limit: return "limit";
        case Failure::Case::stream: return "stream";
        case Failure::Case::unknown: return "unknown";
        }
    }
    return "unreached";
}

// nestedArrays(3) is `[[[]]]`: the innermost array is empty, so no scalar adds a level below the
// arrays counted.
std::string nestedArrays(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

// The array is an object too: 4,095 integers make 4,096 objects, which pass, and 4,096 make 4,097,
// which do not.
std::string integers(int count) {
    std::string text = "[";
    for (int index = 0; index < count; ++index) text += "1 ";
    return text + "]";
}

TEST(StreamFreeSemanticGuard, RefusesStreamsBudgetsAndCyclesAndPassesPlainValues) {
    const std::string longName(262144, 'a');
    // Two strings and their one-letter keys share one sum: 131,072 + 131,070 + 2 = 262,144 bytes
    // with substr(2), which passes, and 262,145 with substr(1). As in the long-name rows, the
    // slash of a name is not counted.
    const std::string halfString(131072, 'b');
    struct Row {
        const char* what;
        std::string guarded;
        std::vector<std::string> objects;
        const char* expected;
    };
    // A cycle is expected as a limit, yet a dictionary reached twice side by side passes: refusing
    // whatever was seen before would break that row.
    const std::vector<Row> rows = {
        {"optional content whose group carries a Metadata stream",
         "<< /OCGs [4 0 R] /D << /Order [4 0 R] /ON [4 0 R] >> >>",
         {"<< /Type /OCG /Name (Ebene 1) /Metadata 5 0 R >>", "stream /Type /Metadata /Subtype /XML"},
         "stream"},
        {"the same optional content without the stream", "<< /OCGs [4 0 R] /D << /Order [4 0 R] /ON [4 0 R] >> >>",
         {"<< /Type /OCG /Name (Ebene 1) /Intent [/View /Design] >>"}, "pass"},
        {"a stream given directly", "4 0 R", {"stream /Type /Metadata"}, "stream"},
        {"a name of 262,144 bytes", "/" + longName, {}, "pass"},
        {"a name one byte longer", "/" + longName + "a", {}, "limit"},
        {"strings and keys share the byte budget",
         "<< /K (" + halfString + ") /L (" + halfString.substr(2) + ") >>", {}, "pass"},
        {"one byte over it across strings and keys",
         "<< /K (" + halfString + ") /L (" + halfString.substr(1) + ") >>", {}, "limit"},
        {"a dictionary that contains itself", "4 0 R", {"<< /Self 4 0 R >>"}, "limit"},
        {"a dictionary that contains itself through an array", "4 0 R", {"<< /Kids [1 2 4 0 R] >>"}, "limit"},
        {"a dictionary reached twice side by side", "<< /A 4 0 R /B [4 0 R] >>", {"<< /X 1 >>"}, "pass"},
        {"32 nested arrays below the value", "<< /A " + nestedArrays(32) + " >>", {}, "pass"},
        {"33 nested arrays below the value", "<< /A " + nestedArrays(33) + " >>", {}, "limit"},
        {"4,096 objects", integers(4095), {}, "pass"},
        {"4,097 objects", integers(4096), {}, "limit"},
        {"an empty dictionary", "<< >>", {}, "pass"},
        {"an empty array", "[]", {}, "pass"},
        {"plain scalars", "[null true 1 -2.5 (text) /Name]", {}, "pass"},
    };
    for (const auto& row : rows) EXPECT_EQ(verdict(row.what, row.guarded, row.objects), row.expected) << row.what;
}

}  // namespace
}  // namespace media_compression
