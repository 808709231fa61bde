// The catalog feature walk over small documents, at the edges of its budget.
#include <stop_token>

#include <gtest/gtest.h>

#include "media_compression/pdf_catalog_feature_traversal.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/cancellation.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Result = PDFCatalogFeatureTraversal::Result;
using pdfmodel::PdfObj;

// Checks what PDFCatalogFeatureTraversal answers about a PDF's catalog and where it gives up. A
// Case describes a one-page document in PDF syntax; documentFor builds and opens it, and ask turns
// the Question into the matching call on the traversal. An answer is found, notFound or limited,
// the last meaning that the walk stopped before it could be sure. The small text helpers produce
// documents lying exactly on a limit or one step past it. Two further tests cover reuse of one
// traversal and a walk under a cancelled task.
enum class Question { signature, javaScript, embeddedFile, graphics, inspectedGraphics };

std::string repeated(const std::string& item, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text += item + " ";
    return text;
}

// Three levels give "<< /N << /N << >> >> >>": the two loops add one opening and one closing part
// for each level but the innermost.
std::string nestedDictionaries(int levels) {
    // The innermost one is empty: a value inside it would lie one level deeper.
    std::string text;
    for (int level = 1; level < levels; ++level) text += "<< /N ";
    text += "<< >>";
    for (int level = 1; level < levels; ++level) text += " >>";
    return text;
}

// The names differ, /K0, /K1 and so on, because a repeated key in a dictionary would not add an
// entry. The values are plain integers, so that neither the dictionary nor the array count grows.
std::string numberedEntries(int count) {
    std::string entries;
    for (int index = 0; index < count; ++index) entries += "/K" + std::to_string(index) + " 1 ";
    return entries;
}

// `catalogEntries` and `pageEntries` fill one document with one page;
// `extra` adds objects first (numbered from 3).
struct Case {
    // Printed when an expectation fails; the cases have no other label.
    const char* what;
    // The first body becomes object 3, which is why the entries refer to it as "3 0 R".
    std::vector<std::string> extra;
    std::string catalogEntries;
    std::string pageEntries;
    Question question;
    Result expected;
};

Result ask(PDFCatalogFeatureTraversal& traversal, Question question, const PdfObj& catalog) {
    switch (question) {
    case Question::signature: return traversal.containsSignature(catalog);
    case Question::javaScript: return traversal.containsJavaScript(catalog);
    case Question::embeddedFile: return traversal.containsEmbeddedFile(catalog);
    // The callback says whether an image has already been inspected. Answering false makes the
    // image a hit, answering true clears it, though an XObject of subtype PS is expected as a hit
    // even then.
    case Question::graphics: return traversal.containsUninspectedGraphics(catalog, [](const PdfObj&) { return false; });
    case Question::inspectedGraphics:
        return traversal.containsUninspectedGraphics(catalog, [](const PdfObj&) { return true; });
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    return Result::limited;
}

// The extra bodies must be added before the page, or they would lose the numbers the entries refer
// to. The caller has to check the result for null before using it.
std::unique_ptr<pdfmodel::Document> documentFor(const Case& c) {
    PDFFixtureBuilder builder;
    for (const auto& body : c.extra) builder.add(body);
    builder.addPage("/MediaBox [0 0 612 792] " + c.pageEntries);
    builder.setCatalogEntries(c.catalogEntries);
    return pdfmodel::Document::openBytes(builder.bytes());
}

TEST(CatalogFeatureTraversal, AnswersEachQuestionWithinItsBudget) {
    // The plain document holds the catalog, the page tree's root and one page
    // (three dictionaries) and the arrays /Kids (1 entry) and /MediaBox (4).
    const std::string longKey(1048577, 'K');
    // The limits come in pairs, and the plain document's own parts count. 4,094 added dictionaries
    // plus its 3 make 4,097, one over 4,096; 16,379 array entries plus its 5 make exactly 16,384,
    // still allowed. A single dictionary may have 4,095 followed entries: 4,093 numbered ones with
    // /Type and /Pages. Nesting may reach 128 levels below the catalog. The long key is one byte
    // over 1 MiB, yet a signature in the same dictionary is still found, so the hit has to be
    // tested before the key lengths are charged.
    const std::vector<Case> cases = {
        {"signature field under AcroForm Fields", {"<< /FT /Sig /T (Unterschrift) >>"},
         "/AcroForm << /Fields [3 0 R] >>", "", Question::signature, Result::found},
        {"signature value without Type", {}, "/V << /ByteRange [0 10 20 30] /Contents <00> >>", "",
         Question::signature, Result::found},
        {"ByteRange alone", {}, "/V << /ByteRange [0 10 20 30] >>", "", Question::signature, Result::notFound},
        {"signature name in other case", {}, "/V << /Type /sig >>", "", Question::signature, Result::notFound},
        {"attachment through Pages, Kids and Annots", {}, "",
         "/Annots [<< /Type /Annot /Subtype /FileAttachment /FS (a.xml) >>]", Question::embeddedFile, Result::found},
        {"null AF counts as present", {}, "/AF null", "", Question::embeddedFile, Result::found},
        {"plain document: no attachment", {}, "", "", Question::embeddedFile, Result::notFound},
        {"Parent loop: graphics question follows Parent", {}, "", "", Question::graphics, Result::notFound},
        {"JavaScript under Resources only", {}, "", "/Resources << /A << /S /JavaScript /JS (app.alert(1)) >> >>",
         Question::javaScript, Result::notFound},
        {"JavaScript under StructTreeRoot only", {}, "/StructTreeRoot << /JS (x) >>", "", Question::javaScript,
         Result::notFound},
        {"JavaScript in an open action", {}, "/OpenAction << /S /JavaScript /JS (x) >>", "", Question::javaScript,
         Result::found},
        {"XObject under Resources only", {"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 >>"}, "",
         "/Resources << /XObject << /Im1 3 0 R >> >>", Question::graphics, Result::found},
        {"inspected image is no hit", {"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 >>"}, "",
         "/Resources << /XObject << /Im1 3 0 R >> >>", Question::inspectedGraphics, Result::notFound},
        {"XObject of another subtype", {"<< /Type /XObject /Subtype /PS >>"}, "",
         "/Resources << /XObject << /P 3 0 R >> >>", Question::inspectedGraphics, Result::found},
        {"4,003 dictionaries", {}, "/Many [" + repeated("<< >>", 4000) + "]", "", Question::signature,
         Result::notFound},
        {"4,097 dictionaries", {}, "/Many [" + repeated("<< >>", 4094) + "]", "", Question::signature,
         Result::limited},
        // With /Type and /Pages.
        {"catalog with 4,095 followed entries", {}, numberedEntries(4093), "", Question::signature, Result::notFound},
        {"catalog with 4,096 followed entries", {}, numberedEntries(4094), "", Question::signature, Result::limited},
        {"skipped keys do not count", {}, numberedEntries(4093) + " /Parent 1 /Resources 1", "", Question::signature,
         Result::notFound},
        {"array entries up to 16,384", {}, "/A [" + repeated("0", 16379) + "]", "", Question::signature,
         Result::notFound},
        {"one array of 16,385", {}, "/A [" + repeated("0", 16385) + "]", "", Question::signature, Result::limited},
        {"two arrays of 8,193", {}, "/A [" + repeated("0", 8193) + "] /B [" + repeated("0", 8193) + "]", "",
         Question::signature, Result::limited},
        {"128 levels", {}, "/N " + nestedDictionaries(128), "", Question::signature, Result::notFound},
        {"129 levels", {}, "/N " + nestedDictionaries(129), "", Question::signature, Result::limited},
        {"hit on a dictionary over the key budget", {}, "/V << /FT /Sig /" + longKey + " 1 >>", "",
         Question::signature, Result::found},
        {"key budget exceeded", {}, "/V << /" + longKey + " 1 >>", "", Question::signature, Result::limited},
        {"stream dictionary is walked", {"<< /Length 0 /Type /EmbeddedFile >>\nstream\n\nendstream"}, "/F 3 0 R", "",
         Question::embeddedFile, Result::found},
    };
    for (const auto& c : cases) {
        const auto document = documentFor(c);
        // A document that fails to open ends the whole test, since the lines below dereference it.
        ASSERT_TRUE(document) << c.what;
        // A new traversal for each case keeps one case's walk from influencing the next.
        PDFCatalogFeatureTraversal traversal;
        EXPECT_EQ(ask(traversal, c.question, document->catalog()), c.expected) << c.what;
    }
}

TEST(CatalogFeatureTraversal, OneInstanceStartsEachQuestionAfresh) {
    // The document has 4,004 dictionaries: 4,000 in /Many, the action and the plain three. If the
    // count carried over, the second walk would have only 92 left of its 4,096. documentFor
    // ignores the question and the expected result; they merely complete the Case.
    const auto document = documentFor({"", {}, "/Many [" + repeated("<< >>", 4000) + "] /OpenAction << /JS (x) >>",
                                       "", Question::javaScript, Result::found});
    ASSERT_TRUE(document);
    PDFCatalogFeatureTraversal traversal;
    EXPECT_EQ(traversal.containsSignature(document->catalog()), Result::notFound);
    // Were the dictionaries of the first walk still marked as visited, the action would be skipped
    // here and the answer would be notFound.
    EXPECT_EQ(traversal.containsJavaScript(document->catalog()), Result::found);
    // Asked again after a hit, to show that neither the found answer nor the earlier counts
    // remain.
    EXPECT_EQ(traversal.containsSignature(document->catalog()), Result::notFound);
}

TEST(CatalogFeatureTraversal, ACancelledTaskEndsTheWalkAsLimited) {
    // The script would be found in a normal walk, so a limited answer can only come from the
    // cancellation.
    const auto document = documentFor({"", {}, "/OpenAction << /JS (x) >>", "", Question::javaScript, Result::found});
    ASSERT_TRUE(document);
    std::stop_source stop;
    stop.request_stop();
    // The traversal is given no token; it learns of the stop through this scope, which therefore
    // has to outlive the call. The document is opened beforehand, outside the cancelled scope.
    support::CancellationScope scope(stop.get_token());
    PDFCatalogFeatureTraversal traversal;
    EXPECT_EQ(traversal.containsJavaScript(document->catalog()), Result::limited);
}

}  // namespace
}  // namespace media_compression
