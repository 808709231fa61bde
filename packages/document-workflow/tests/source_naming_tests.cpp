// The Max plan correction of "claude pro" file names, from texts and from
// generated PDFs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "document_workflow/source_naming.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the suggestion's own
// namespace and not move into the unnamed one below.
void PrintTo(const SourceNamingSuggestion& suggestion, std::ostream* out) {
    *out << "{\"" << suggestion.proposedName << "\", \"" << suggestion.reason << "\"}";
}

namespace {

using support::FileURL;
using testing::PDFWriter;

// Written with escapes so that a look-alike character in the code fails.
const std::string enDash = "\u2013";
const std::string emDash = "\u2014";

// Ends with a line break so that text appended by a case starts a line of its own. It names the
// issuer but no plan, so the appended text decides the outcome.
const std::string anthropic = "Anthropic, PBC\n548 Market Street\nInvoice Date: January 10, 2025\n";

// The expected reason has a plain hyphen and a compact lower-case multiplier, however the invoice
// spells them: "20 X" after a tabbed hyphen still gives "Max plan - 20x".
SourceNamingSuggestion maxPlan(const std::string& name, const std::string& multiplier) {
    return {name, "PDF nennt Max plan - " + multiplier};
}

// An expected value of nullopt means that the name is to be left alone.
struct SuggestionCase {
    const char* label;
    std::string name;
    std::string text;
    std::optional<SourceNamingSuggestion> expected;
};

// A suggestion needs the label in the name, and in the text both Anthropic and exactly one
// distinct multiplier, 5x or 20x. Repeating 5x is harmless, while 5x beside 20x is ambiguous and
// gives nothing. The multiplier must match as a whole: 050x and 5xl both contain "5x" and are
// still refused.
TEST(SourceNamingTest, ReplacesClaudeProByTheOneMaxPlanTheInvoiceNames) {
    // Only the label is replaced, in lower case; the date before it and the extension after it
    // stay as they are.
    const std::string claudePro = "2025-01-10 - Claude Pro.pdf";
    const std::vector<SuggestionCase> cases = {
        {"hyphen, 5x", claudePro, anthropic + "Max plan - 5x\n", maxPlan("2025-01-10 - claude max 5x.pdf", "5x")},
        {"en dash, 20x", claudePro, anthropic + "Max plan " + enDash + " 20x\n",
         maxPlan("2025-01-10 - claude max 20x.pdf", "20x")},
        {"em dash, no blanks", claudePro, anthropic + "Max plan" + emDash + "5x\n",
         maxPlan("2025-01-10 - claude max 5x.pdf", "5x")},
        {"blanks, tabs and capitals", claudePro, "ANTHROPIC\nMAX  PLAN\t-\t20 X\n",
         maxPlan("2025-01-10 - claude max 20x.pdf", "20x")},
        {"one multiplier written twice", claudePro, anthropic + "Max plan - 5x\nMax plan-5 x, monthly\n",
         maxPlan("2025-01-10 - claude max 5x.pdf", "5x")},
        {"every occurrence, in any case", "Claude Pro - CLAUDE PRO - claude pro.pdf", anthropic + "Max plan - 5x\n",
         maxPlan("claude max 5x - claude max 5x - claude max 5x.pdf", "5x")},
        {"5x and 20x", claudePro, anthropic + "Max plan - 5x\nMax plan - 20x\n", std::nullopt},
        {"10x", claudePro, anthropic + "Max plan - 10x\n", std::nullopt},
        {"050x is not 5x", claudePro, anthropic + "Max plan - 050x\n", std::nullopt},
        {"no plan", claudePro, anthropic + "Claude Pro\n", std::nullopt},
        {"word continues after x", claudePro, anthropic + "Max plan - 5xl\n", std::nullopt},
        {"no Anthropic", claudePro, "Invoice\nMax plan - 5x\n", std::nullopt},
        {"name without claude pro", "2025-01-10 - Anthropic.pdf", anthropic + "Max plan - 5x\n", std::nullopt},
        {"claudepro without blank", "2025-01-10 - ClaudePro.pdf", anthropic + "Max plan - 5x\n", std::nullopt},
        // A file name need not be UTF-8; bytes around the label stay.
        {"name that is not UTF-8", "\xff\xfe - Claude Pro \xe4.pdf", anthropic + "Max plan - 5x\n",
         maxPlan("\xff\xfe - claude max 5x \xe4.pdf", "5x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Comparing optionals checks name and reason together and also fails when a suggestion
        // appears where none is expected.
        EXPECT_EQ(SourceNaming::suggestion(c.name, c.text), c.expected);
    }
}

TEST(SourceNamingTest, ReadsEveryPageOfThePDFUnderItsFileName) {
    support::testing::TemporaryFolder folder;
    const std::string name = "2025-01-10 - Claude Pro.pdf";
    // The plan stands alone on a short second page, which the inbox's text
    // reader would leave to OCR; here every page's text layer counts.
    PDFWriter().textLines({"Anthropic, PBC", "548 Market Street, San Francisco, CA 94104, United States"})
        .textLines({"Max plan " + enDash + " 20x"})
        .writeTo(folder / name);
    // Anthropic stands on page one and the plan on page two, so the expected result appears only
    // if the text of both pages is considered together.
    EXPECT_EQ(SourceNaming::suggestion(FileURL::fromPath(folder / name)),
              maxPlan("2025-01-10 - claude max 20x.pdf", "20x"));

    // Here "Claude Pro" is in the text but not in the file name, and no Max plan is named, so
    // there is nothing to correct.
    PDFWriter().textLines({"Anthropic, PBC", "Claude Pro"}).writeTo(folder / "other.pdf");
    EXPECT_EQ(SourceNaming::suggestion(FileURL::fromPath(folder / "other.pdf")), std::nullopt);
}

// The name contains the label and the content names Anthropic and a 5x plan in every case, so the
// missing suggestion comes from the failed reading alone. Such a failure must come back as
// nullopt; an exception would fail the test.
TEST(SourceNamingTest, DocumentsThatCannotBeReadGiveNoSuggestion) {
    support::testing::TemporaryFolder folder;
    // Despite its name, this holds the bytes of a complete PDF, which the damaged case cuts to
    // their first third.
    const std::string text = PDFWriter().textLines({"Anthropic, PBC", "Max plan - 5x"}).data();
    const std::string name = "2025-01-10 - Claude Pro.pdf";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"damaged", text.substr(0, text.size() / 3)},
        {"not a PDF", "Anthropic, PBC\nMax plan - 5x\n"},
        {"password-protected", testing::withUserPassword(text, "geheim")},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        // Each case gets a folder of its own, so the outer folder stays empty for the last check.
        support::testing::TemporaryFolder each;
        support::testing::writeFile(each / name, bytes);
        EXPECT_EQ(SourceNaming::suggestion(FileURL::fromPath(each / name)), std::nullopt);
    }
    // Nothing was written to this path, which makes it the case of a missing file.
    EXPECT_EQ(SourceNaming::suggestion(FileURL::fromPath(folder / name)), std::nullopt);
}

}  // namespace
}  // namespace document_workflow
