// The review of existing dated file names: findings, proposals and the two
// flags over texts, and the reading of generated PDFs, with a counting
// recogniser standing in for OCR (the real engine has its own tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_workflow/naming_review.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {

// GoogleTest finds this function by argument-dependent lookup, so it has to stand in the namespace
// of NamingReview and not in the unnamed one below. The flags print as 1 and 0.
void PrintTo(const NamingReview& review, std::ostream* out) {
    *out << "{\"" << review.proposedName << "\", \"" << review.reason
         << "\", automaticallySelected: " << review.automaticallySelected << ", needsReview: " << review.needsReview
         << "}";
}

namespace {

using DateRule = NamingPolicy::DateRule;
using ProductRule = NamingPolicy::ProductRule;
using support::FileURL;
using testing::PDFWriter;

// Written with escapes so that a look-alike character in the code fails.
const std::string dot = " \u00B7 ";
const std::string arrow = " \u2192 ";
const std::string enDash = "\u2013";
const std::string open = "\u201E";
// U+201C closes a German quotation although English uses the same character to open one; it
// belongs with the low opening mark above.
const std::string close = "\u201C";

// The findings are joined with dot in a fixed order: OCR, incomplete text, product rule, date,
// then what the PDF names. Either of the first two is enough to ask for a review and to keep a
// proposal from being selected.
const std::string ocrFinding = "Lokal per OCR gelesen " + enDash + " bitte prüfen";
const std::string incompleteFinding = "Texterkennung unvollständig oder unsicher";
// Stands alone, when there is no other finding to report, and does not by itself ask for a review.
const std::string noRule = "Keine passende Namensregel " + enDash + " nicht als korrekt bestätigt";
const std::string productFinding = "Produktbezeichnung laut gewählter Ordnerregel aus dem PDF übernommen";

// Keeps both product rules off, so that a case using it shows the effect of the date rule alone.
NamingPolicy dates(DateRule rule) { return {rule, ProductRule::keepFilename, ProductRule::keepFilename}; }
const NamingPolicy byInvoiceDate = dates(DateRule::invoiceDate);
const NamingPolicy byReview = dates(DateRule::review);
const NamingPolicy keepingDates = dates(DateRule::keepFilename);
// Switches both product rules on; the file name and the text decide which of them applies.
NamingPolicy products(DateRule rule) { return {rule, ProductRule::sourceLabel, ProductRule::sourceLabel}; }

// The two flags say whether OCR was used and whether the text is complete, in that order. This is
// the plain case, in which neither adds a finding.
PDFTextContent read(const std::string& text) { return {text, false, true}; }
PDFTextContent readByOCR(const std::string& text) { return {text, true, true}; }
PDFTextContent readIncompletely(const std::string& text) { return {text, false, false}; }

// The date is written day first, so 05.03.2024 is 5 March and becomes 2024-03-05 in a file name.
const std::string shopMarch5 = "Shop GmbH\nMusterstraße 1\nRechnungsdatum: 05.03.2024\nSumme 119,00 EUR\n";
const std::string anthropic = "Anthropic, PBC\n548 Market Street\nInvoice Date: January 10, 2025\nMax plan - 5x\n";
// The invoice date equals the date in "2024-05-01 - GitHub Pro.pdf", so with that name only the
// product can change. Cases that also want a date finding use 2024-04-30 in the name.
const std::string github = "GitHub, Inc.\nInvoice Date: May 1, 2024\nGitHub Developer Plan\n";
const std::string haufe = "Haufe-Lexware GmbH & Co. KG\nRechnungsdatum: 01.02.2024\nLexware Office L\n";

// Takes the date in the file name first and the PDF's date second.
std::string redated(const std::string& from, const std::string& to) {
    return "Ordnerregel Rechnungsdatum: " + from + arrow + to;
}
// Takes the PDF's date first, the reverse of redated. Both arguments are strings, so a mix-up
// compiles and shows only as a wrong reason.
std::string dateToCheck(const std::string& pdf, const std::string& name) {
    return "Rechnungsdatum im PDF: " + pdf + "; Dateiname: " + name + ". Datumsregel prüfen";
}

struct ReviewCase {
    const char* label;
    std::string name;
    PDFTextContent content;
    NamingPolicy policy;
    // Fields in order: proposed name, reason, automaticallySelected, needsReview. No case expects
    // both flags, since a proposal that needs a review must not be selected beforehand. Where
    // nothing is to be renamed, the proposed name is the current one.
    NamingReview expected;
};

// With 2024-03-01 in the name and 2024-03-05 in the PDF, the invoice date rule proposes the new
// date and selects it, the review rule proposes it unselected, and the keep rule leaves the name
// alone. If the product changes as well, the review rule keeps the old date in the proposal:
// "2025-01-01 - Claude Pro.pdf" becomes "2025-01-01 - claude max 5x.pdf", although the PDF says
// 2025-01-10.
TEST(NamingReviewTest, EvaluatesNamesAgainstTheTextAndTheFolderPolicy) {
    const std::string shop = "2024-03-01 - Shop.pdf";
    // The reason quotes the word as the text writes it, so "STORNO" stays in capitals. The word
    // counts only at the start of a line, after optional blanks or tabs; "Kein Storno möglich"
    // does not stop the review.
    const std::string creditReason = "Gutschrift, Erstattung oder Storno erkannt (" + open + "Gutschrift" + close +
                                     "): keine automatische Umbenennung";
    // Several dates are listed in ascending order, not in text order, and none is proposed.
    // Product labels are listed once each, sorted and cut to four: capitals sort before small
    // letters, so "cursor pro" falls behind "SuperGrok Plus" and both drop out. The date in other
    // digits has ten characters but 18 bytes in UTF-8, eight digits of two bytes and two hyphens,
    // so cutting by bytes would split it.
    const std::vector<ReviewCase> cases = {
        // Credit notes stop the review whatever dates and policy say.
        {"credit note after two blanks", shop, read("  Gutschrift Nr. 12\n" + shopMarch5), byInvoiceDate,
         {shop, creditReason, false, true}},
        {"credit note quoted as written", shop, read(shopMarch5 + "\tSTORNO\n"), byInvoiceDate,
         {shop,
          "Gutschrift, Erstattung oder Storno erkannt (" + open + "STORNO" + close + "): keine automatische Umbenennung",
          false, true}},
        {"Storno in the middle of a line", "2024-03-05 - Shop.pdf", read(shopMarch5 + "Kein Storno möglich\n"),
         byReview, {"2024-03-05 - Shop.pdf", noRule, false, false}},

        // One PDF date that differs from the name's date, by date rule.
        {"invoice date rule", shop, read(shopMarch5), byInvoiceDate,
         {"2024-03-05 - Shop.pdf", redated("2024-03-01", "2024-03-05"), true, false}},
        {"review rule offers the PDF's date", shop, read(shopMarch5), byReview,
         {"2024-03-05 - Shop.pdf", dateToCheck("2024-03-05", "2024-03-01"), false, true}},
        {"keep rule", shop, read(shopMarch5), keepingDates,
         {shop, "Dateidatum laut Ordnerregel beibehalten; PDF nennt 2024-03-05", false, false}},
        {"read by OCR", shop, readByOCR(shopMarch5), byInvoiceDate,
         {"2024-03-05 - Shop.pdf", ocrFinding + dot + redated("2024-03-01", "2024-03-05"), false, true}},
        {"incomplete text", shop, readIncompletely(shopMarch5), byInvoiceDate,
         {"2024-03-05 - Shop.pdf", incompleteFinding + dot + redated("2024-03-01", "2024-03-05"), false, true}},
        {"OCR and incomplete", shop, {shopMarch5, true, false}, keepingDates,
         {shop, ocrFinding + dot + incompleteFinding + dot + "Dateidatum laut Ordnerregel beibehalten; PDF nennt 2024-03-05",
          false, true}},
        // The name's date is its first ten characters, not bytes.
        {"date in other digits", "\u0662\u0660\u0662\u0664-\u0660\u0663-\u0660\u0661 - Shop.pdf", read(shopMarch5),
         byInvoiceDate,
         {"2024-03-05 - Shop.pdf",
          redated("\u0662\u0660\u0662\u0664-\u0660\u0663-\u0660\u0661", "2024-03-05"), true, false}},

        // Names and texts the dates leave alone.
        {"same date", "2024-03-05 - Shop.pdf", read(shopMarch5), byInvoiceDate,
         {"2024-03-05 - Shop.pdf", noRule, false, false}},
        {"name without a date, invoice date rule", "Shop.pdf", read(shopMarch5), byInvoiceDate,
         {"Shop.pdf", noRule, false, false}},
        {"name without a date, review rule", "Shop.pdf", read(shopMarch5), byReview,
         {"Shop.pdf", noRule, false, false}},
        {"date without the blank hyphen blank", "2024-03-01 Shop.pdf", read(shopMarch5), byInvoiceDate,
         {"2024-03-01 Shop.pdf", noRule, false, false}},
        {"no date in the text", shop, read("Shop GmbH\n"), byInvoiceDate, {shop, noRule, false, false}},
        {"two dates", shop, read(shopMarch5 + "Invoice Date: March 1, 2024\n"), byInvoiceDate,
         {shop, "Mehrere Rechnungsdaten: 2024-03-01, 2024-03-05", false, true}},
        {"only OCR to report", "Shop.pdf", readByOCR("Shop GmbH\n"), byInvoiceDate,
         {"Shop.pdf", ocrFinding, false, true}},

        // Product evidence.
        {"one product label", "2024-01-01 - Foo.pdf", read("OpenAI\nRechnungsdatum: 01.01.2024\nChatGPT Plus\n"),
         byReview, {"2024-01-01 - Foo.pdf", "PDF nennt: ChatGPT Plus", false, false}},
        {"six labels, the first four in code point order", "Sammlung.pdf",
         read("cursor pro\nSuperGrok Plus\nGitHub Copilot\nChatGPT Plus\nDeepL Pro Starter\nAudible-Abo\n"
              "ChatGPT Plus\n"),
         byReview,
         {"Sammlung.pdf", "PDF nennt: Audible-Abo" + dot + "ChatGPT Plus" + dot + "DeepL Pro Starter" + dot +
                              "GitHub Copilot",
          false, false}},
        {"Max plan label as written", "2025-01-10 - Anthropic.pdf",
         read("Anthropic, PBC\nInvoice Date: January 10, 2025\nMax plan " + enDash + " 20x\n"), byReview,
         {"2025-01-10 - Anthropic.pdf", "PDF nennt: Max plan " + enDash + " 20x", false, false}},

        // Source naming suggestion.
        {"Max plan instead of Claude Pro", "2025-01-10 - Claude Pro.pdf", read(anthropic), byReview,
         {"2025-01-10 - claude max 5x.pdf", "PDF nennt Max plan - 5x", true, false}},
        {"suggestion redated by rule", "2025-01-01 - Claude Pro.pdf", read(anthropic), byInvoiceDate,
         {"2025-01-10 - claude max 5x.pdf", redated("2025-01-01", "2025-01-10") + dot + "PDF nennt Max plan - 5x",
          true, false}},
        {"suggestion kept when the date needs review", "2025-01-01 - Claude Pro.pdf", read(anthropic), byReview,
         {"2025-01-01 - claude max 5x.pdf",
          dateToCheck("2025-01-10", "2025-01-01") + dot + "PDF nennt Max plan - 5x", false, true}},
        {"suggestion read by OCR", "2025-01-10 - Claude Pro.pdf", readByOCR(anthropic), byReview,
         {"2025-01-10 - claude max 5x.pdf", ocrFinding + dot + "PDF nennt Max plan - 5x", false, true}},

        // Product rules of the policy.
        {"GitHub plan rule", "2024-05-01 - GitHub Pro.pdf", read(github), products(DateRule::review),
         {"2024-05-01 - github developer plan.pdf", productFinding + dot + "PDF nennt: GitHub Developer Plan", true,
          false}},
        {"GitHub plan rule and invoice date rule", "2024-04-30 - GitHub Pro.pdf", read(github),
         products(DateRule::invoiceDate),
         {"2024-05-01 - github developer plan.pdf",
          productFinding + dot + redated("2024-04-30", "2024-05-01") + dot + "PDF nennt: GitHub Developer Plan",
          true, false}},
        {"GitHub plan rule and review rule", "2024-04-30 - GitHub Pro.pdf", read(github), products(DateRule::review),
         {"2024-04-30 - github developer plan.pdf",
          productFinding + dot + dateToCheck("2024-05-01", "2024-04-30") + dot + "PDF nennt: GitHub Developer Plan",
          false, true}},
        {"GitHub plan rule off", "2024-05-01 - GitHub Pro.pdf", read(github), byReview,
         {"2024-05-01 - GitHub Pro.pdf", "PDF nennt: GitHub Developer Plan", false, false}},
        {"Lexware Office plan rule", "2024-02-01 - Lexoffice - lexoffice L.pdf", read(haufe),
         products(DateRule::keepFilename),
         {"2024-02-01 - Lexoffice - Lexware Office L.pdf", productFinding + dot + "PDF nennt: Lexware Office L",
          true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // evaluate gets the text ready-made, so these cases need neither a PDF nor a recogniser;
        // inspect, tested further down, does the reading first.
        EXPECT_EQ(NamingReview::evaluate(c.name, c.content, c.policy), c.expected);
    }
}

// Counts the pages sent to recognition and answers each with one line.
struct CountingRecognizer : TextRecognizer {
    // The reader creates the recogniser through a factory and the test never holds it, so the
    // count is kept in a variable of the test.
    explicit CountingRecognizer(int& calls) : calls(calls) {}
    std::vector<RecognizedLine> recognize(const PageImage&) override {
        ++calls;
        // Each page gives the same date, so even ten pages yield one invoice date and not the
        // finding about several dates.
        return {{"Rechnungsdatum: 05.03.2024", 0.95f}};
    }
    // A reference, so the counter has to outlive each recogniser that is given it.
    int& calls;
};

class NamingReviewInspectTest : public ::testing::Test {
protected:
    // Builds a PDF whose pages hold a picture and no text, so that reading them depends on the
    // recogniser.
    FileURL scannedDocument(int pages, const std::string& name) {
        PDFWriter writer;
        // The 64 bytes are one for each pixel of the 8 by 8 picture. What it shows does not
        // matter, because the recognisers here ignore their image.
        for (int i = 0; i < pages; ++i) writer.picturePage(testing::GrayPicture{8, 8, std::vector<std::uint8_t>(64, 255)});
        writer.writeTo(folder_ / name);
        return FileURL::fromPath(folder_ / name);
    }
    PDFTextReader::Options counting(int& calls) {
        PDFTextReader::Options options;
        // Captures the counter by reference, so the options must not be used after the test's
        // variable is gone. However many recognisers the reader makes, they add to the same count.
        options.makeRecognizer = [&calls] { return std::make_unique<CountingRecognizer>(calls); };
        return options;
    }
    // GoogleTest builds a new fixture for each test, so files written by one test are not in the
    // folder of the next.
    support::testing::TemporaryFolder folder_;
};

// Covers the path from file to proposal: the name comes from the URL, the date from the PDF's own
// text, and the policy decides as in evaluate.
TEST_F(NamingReviewInspectTest, ReadsTheTextLayerAndReviewsTheFileName) {
    const std::string name = "2024-03-01 - Shop.pdf";
    PDFWriter().textLines({"Shop GmbH, Musterstraße 1, 12345 Musterstadt", "Rechnungsdatum: 05.03.2024",
                           "Summe 119,00 EUR"})
        .writeTo(folder_ / name);
    int calls = 0;
    EXPECT_EQ(NamingReview::inspect(FileURL::fromPath(folder_ / name), byInvoiceDate, counting(calls)),
              (NamingReview{"2024-03-05 - Shop.pdf", redated("2024-03-01", "2024-03-05"), true, false}));
    // The page has a text layer, so nothing may go to recognition. This also fits the result
    // above, which carries no OCR finding and is selected.
    EXPECT_EQ(calls, 0);
}

// Ten pages are the whole budget and still count as complete. With eleven, ten are recognised and
// one stays unread, which adds the finding about incomplete text; the date found on the other
// pages is still proposed.
TEST_F(NamingReviewInspectTest, RecognisesUpToTenScannedPages) {
    EXPECT_EQ(NamingReview::kMaximumOCRPages, 10);
    struct Case {
        int pages;
        int recognised;
        std::string reason;
    } cases[] = {
        {10, 10, ocrFinding + dot + redated("2024-03-01", "2024-03-05")},
        {11, 10, ocrFinding + dot + incompleteFinding + dot + redated("2024-03-01", "2024-03-05")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " scanned pages");
        // The page count in the name keeps the two documents apart, since both are written to the
        // same folder.
        const FileURL url = scannedDocument(c.pages, "2024-03-01 - Scan " + std::to_string(c.pages) + ".pdf");
        // Starts at zero for each document, so the expected counts do not add up across the cases.
        int calls = 0;
        const NamingReview review = NamingReview::inspect(url, byInvoiceDate, counting(calls));
        EXPECT_EQ(calls, c.recognised);
        // The invoice date rule alone would select this name; having been read by OCR, it is left
        // unselected and marked for review.
        EXPECT_EQ(review, (NamingReview{"2024-03-05 - Scan " + std::to_string(c.pages) + ".pdf", c.reason, false, true}));
    }
}

// inspect must not let a reading error escape: it returns the current name with a single reason
// and asks for a review. A caller going through many files can therefore carry on after a bad one.
TEST_F(NamingReviewInspectTest, ADocumentThatCannotBeReadIsLeftForReview) {
    const std::string text = PDFWriter().textLines({"Rechnungsdatum: 05.03.2024"}).data();
    // Only the first third is written, so the end of the file is missing, where a PDF keeps the
    // trailer that leads to its objects.
    support::testing::writeFile(folder_ / "2024-03-01 - damaged.pdf", text.substr(0, text.size() / 3));
    // The document is intact but needs a password to open, and inspect is given none.
    support::testing::writeFile(folder_ / "2024-03-01 - locked.pdf", testing::withUserPassword(text, "geheim"));
    struct FailingRecognizer : TextRecognizer {
        std::vector<RecognizedLine> recognize(const PageImage&) override {
            // Fails after the PDF itself has been opened, unlike the other three cases, so an
            // error from recognition has to be caught as well.
            throw TextRecognitionError(TextRecognitionError::Code::recognitionFailed);
        }
    };
    PDFTextReader::Options failing;
    failing.makeRecognizer = [] { return std::make_unique<FailingRecognizer>(); };
    // A scanned page is needed here, because a page with a text layer would not reach the failing
    // recogniser.
    const FileURL scan = scannedDocument(1, "2024-03-01 - scan.pdf");

    // The third file is never created. The first three cases use default options, as they fail
    // whatever recogniser is set.
    const std::vector<std::pair<FileURL, PDFTextReader::Options>> cases = {
        {FileURL::fromPath(folder_ / "2024-03-01 - damaged.pdf"), {}},
        {FileURL::fromPath(folder_ / "2024-03-01 - locked.pdf"), {}},
        {FileURL::fromPath(folder_ / "2024-03-01 - missing.pdf"), {}},
        {scan, failing},
    };
    for (const auto& [url, options] : cases) {
        SCOPED_TRACE(url.path());
        // The four causes share one reason. The failed scan gets no OCR finding and no new date,
        // since there is no text to judge.
        EXPECT_EQ(NamingReview::inspect(url, byInvoiceDate, options),
                  (NamingReview{url.lastPathComponent(), "Text konnte nicht gelesen werden", false, true}));
    }
}

}  // namespace
}  // namespace document_workflow
