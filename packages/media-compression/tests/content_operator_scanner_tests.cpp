// The operator scanner's operand stack: what each operand reads back as,
// that the stack is cleared after every operator (known or not), that the
// parts of one content stream are scanned in order, and that malformed
// syntax fails the scan.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_content_operator_scanner.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using pdfmodel::PdfType;

struct Seen {
    std::vector<std::string> events;
};

void record(PDFContentOperatorScanner& scanner, void* info) {
    auto& seen = *static_cast<Seen*>(info);
    std::string event = "X:" + std::to_string(scanner.operandCount());
    while (scanner.operandCount() > 0) {
        if (const auto number = scanner.popNumber()) {
            event += " n" + std::to_string(*number);
        } else if (const auto name = scanner.popName()) {
            event += " /" + *name;
        } else if (const auto text = scanner.popString()) {
            event += " s" + std::to_string(text->size()) + ":" + *text;
        } else if (const auto object = scanner.popObject()) {
            const auto type = object->type();
            if (type == PdfType::array) {
                event += " a" + std::to_string(object->arraySize().value_or(99));
            } else if (type == PdfType::dictionary) {
                const auto mcid = object->get("MCID");
                event += " d" + std::to_string(mcid ? mcid->integer().value_or(-1) : -1);
            } else if (type == PdfType::boolean) {
                event += object->boolean() == true ? " true" : " false";
            } else if (type == PdfType::null) {
                event += " null";
            } else {
                event += " ?";
            }
        } else {
            event += " unreadable";
            break;
        }
    }
    seen.events.push_back(event);
}

void image(PDFContentOperatorScanner& scanner, void* info) {
    static_cast<Seen*>(info)->events.push_back("BI:" + std::to_string(scanner.inlineImage().size()));
}

void imageEnd(PDFContentOperatorScanner&, void* info) { static_cast<Seen*>(info)->events.push_back("EI"); }

struct Result {
    bool scanned;
    std::vector<std::string> events;
};

Result scan(const std::vector<std::string>& parts) {
    PDFFixtureBuilder builder;
    std::string contents = "[";
    for (const auto& part : parts)
        contents += " " + PDFFixtureBuilder::reference(builder.addStreamWithLength("", part));
    builder.addPage("/Contents " + contents + " ]");
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    EXPECT_TRUE(document);
    if (!document) return {false, {}};
    PDFContentOperatorTable table;
    table.set("X", record);
    table.set("BI", image);
    table.set("EI", imageEnd);
    Seen seen;
    const PDFContentStream stream = PDFContentStream::forPage(document->page(0), {});
    const auto never = PDFCompressionCancellationContext::disabled();
    PDFContentOperatorScanner scanner(stream, table, &seen, never);
    const bool scanned = scanner.scan();
    return {scanned, seen.events};
}

TEST(ContentOperatorScanner, ReadsOperandsLastFirst) {
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        bool scanned;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"numbers", {"1 -2.5 +.5 5. X"}, true, {"X:4 n5.000000 n0.500000 n-2.500000 n1.000000"}},
        {"names with escapes", {"/A#20B /C#2 X"}, true, {"X:2 /C#2 /A B"}},
        {"literal strings with escapes", {R"((a\)b\101\
c\n) X)"}, true, {"X:1 s6:a)bAc\n"}},
        {"hexadecimal strings, odd digit count", {"<41 42 4> X"}, true, {"X:1 s3:AB@"}},
        {"arrays and dictionaries as one operand each", {"[1 (x) [/Y]] << /MCID 3 /P << >> >> X"}, true,
         {"X:2 d3 a3"}},
        {"booleans and null", {"true false null X"}, true, {"X:3 null false true"}},
        {"the stack is cleared by an unknown operator", {"1 2 Unknown 3 X"}, true, {"X:1 n3.000000"}},
        {"operands carried into the next part", {"1 2", "X"}, true, {"X:2 n2.000000 n1.000000"}},
        {"an inline image calls BI and then EI", {"7 BI /W 1 ID x EI X"}, true, {"BI:15", "EI", "X:0"}},
        {"a literal string closed only by the next part", {"(a", ") X"}, false, {}},
        {"an array left open at the end of a part", {"[1 2", "] X"}, false, {}},
        {"mismatched brackets", {"[1 >> X"}, false, {}},
        {"a malformed number", {"1.2.3 X"}, false, {}},
        {"a stray closing parenthesis", {") X"}, false, {}},
        {"a brace", {"{ X"}, false, {}},
    };
    for (const auto& c : cases) {
        const auto result = scan(c.parts);
        EXPECT_EQ(result.scanned, c.scanned) << c.what;
        if (c.scanned) {
            EXPECT_EQ(result.events, c.events) << c.what;
        }
    }
}

}  // namespace
}  // namespace media_compression
