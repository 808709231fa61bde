/*
 * Runs a table of invoice texts through InvoiceIntake::suggest and compares the whole Suggestion:
 * file name, German reason and two flags. String constants and receipt functions are concatenated
 * into the input text, while named, proposal, missing and credit build the expected result. The
 * rows run from credit words, which stop everything else, through products, dates and issuers to
 * spellings learnt from earlier file names. The current name is "scan.pdf" throughout, so an
 * expected result that still carries it means that no new name was proposed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow/invoice_intake.hpp"

namespace document_workflow {
namespace {

using InvoiceIntake::Suggestion;

// Written with escapes so that a look-alike character in the code fails.
const std::string dot = " \u00B7 ";
// The German pair: a low opening mark and a high closing one. U+201C opens a quotation in English
// typography but closes one here, so the two must not be "corrected" to the English pair; credit()
// sets them around the word it found.
const std::string open = "\u201E";
const std::string close = "\u201C";
// Both dashes occur between a product and its size. "Max plan – 20x" and "MAX PLAN—5 x" must each
// lead to a product name, with or without blanks around the dash.
const std::string enDash = "\u2013";
const std::string emDash = "\u2014";

// Each issuer text names the legal entity on its own line and ends with a line break. The break
// matters because the fragments are joined with +: a credit word counts only at the start of a
// line, so a missing break would change what a row tests.
const std::string github = "GitHub, Inc.\n88 Colin P Kelly Jr Street\nSan Francisco, CA 94107\n";
const std::string openai = "OpenAI, LLC\n1455 3rd Street\nSan Francisco\n";
const std::string anthropic = "Anthropic, PBC\n548 Market Street\n";
// Day before month: this is 2024-03-05, the same day as "March 5, 2024" and "5 Mar 2024" in the
// other fragments. Rows can therefore combine them and still expect a single date.
const std::string march5 = "Rechnungsdatum: 05.03.2024\n";

// Spells out the reason for a successful proposal. The label is the issuer's own, even where the
// file name follows another spelling: "2024-03-05 - Github.pdf" still goes with "Aussteller:
// GitHub".
std::string named(const std::string& date, const std::string& label, const std::vector<std::string>& extras = {}) {
    std::string reason = "Rechnungsdatum: " + date + dot + "Aussteller: " + label;
    // The order of the extras is part of the expectation, since the reason is compared as one
    // string: the hint about several products comes before the hint about the spelling.
    for (const auto& extra : extras) reason += dot + extra;
    return reason + dot + "Vor Übernahme prüfen";
}

// Review is requested in the rows with two products, where the name leaves the product out. A
// spelling taken over from earlier invoices does not set the flag by itself.
Suggestion proposal(const std::string& name, const std::string& reason, bool needsReview = false) {
    return {name, reason, needsReview, true};
}

// The outcome when issuer or date is lacking: the old name stays and review is requested. If both
// are lacking, the issuer's message comes first and the date's follows after one blank.
Suggestion missing(const std::string& what) { return {"scan.pdf", "Bitte ergänzen: " + what, true, true}; }

// The word is quoted exactly as the invoice has it, so "Credit   Note" keeps its three blanks and
// "GUTSCHRIFT" its capitals. The final false separates this outcome from missing(), which also
// keeps the name and requests review.
Suggestion credit(const std::string& word) {
    return {"scan.pdf",
            "Gutschrift, Erstattung oder Storno erkannt (" + open + word + close +
                "): kein automatischer Namens- oder Ablagevorschlag. Bitte manuell prüfen.",
            true, false};
}

// One message covers two situations: no date found, and several dates that disagree.
const std::string noDate = "Rechnungsdatum fehlt oder ist mehrdeutig.";

// The receipt whose headings and values stand in two runs of five lines.
std::string githubReceipt(const std::string& invoiceDate = "March 5, 2024") {
    // Values belong to headings by position: the second value answers "Invoice Date", while March
    // 19, 2024 is the fourth and answers "Due Date". The empty line and the line of two blanks
    // must not count, or the positions would shift.
    return "Invoice #  \nInvoice Date\nTerms\nDue Date\nCurrency\n\nINV100023\n" + invoiceDate +
           "\nDue Upon Receipt\n  \nMarch 19, 2024\nUSD\n";
}

// Each heading has its value on the next line. Four dates occur, but only 05.03.2024 stands below
// "Rechnungsdatum"; the payment target and both ends of the service period must not make the date
// ambiguous.
std::string lexwareColumn() {
    return "Rechnung\nRechnungsnummer\nlx10023\nZahlungsziel\n19.03.2024\nLeistungszeitraum\n"
           "01.03.2024 - 31.03.2024\nRechnungsdatum\n05.03.2024\nKundennummer: 4711\n";
}

// The heading is broken over two lines, so the date follows "/Lieferdatum" instead of standing
// directly after "Rechnungsdatum".
const std::string audibleColumn = "Rechnungsdatum\n/Lieferdatum 5 Mar 2024\nRechnungsnummer AUDDE-INV-42\n";

// The references are file names of earlier invoices; an empty list means there is no spelling to
// adopt.
struct IntakeCase {
    const char* name;
    std::string text;
    std::vector<std::string> references;
    Suggestion expected;
};

TEST(InvoiceIntakeTest, SuggestsNamesAndSaysWhatIsMissing) {
    // All three agree on "Github", which differs from the label "GitHub", so the effect is visible
    // in the result. The product part after the second " - " does not count as a different
    // spelling. Three is the smallest number that works here: the row with two of these names
    // falls back to the label.
    const std::vector<std::string> githubForms = {"2023-01-10 - Github.pdf", "2023-02-10 - Github - Copilot.pdf",
                                                  "2023-03-10 - Github.pdf"};
    // One dissenting name is enough to undo the agreement of the other three, so the label is used
    // again.
    auto withFourth = githubForms;
    withFourth.push_back("2023-04-10 - GitHub.pdf");
    // A credit word must begin its line, indentation aside, and end as a word: "Gutschriftsbetrag"
    // and "Keine Gutschrift" still give a normal proposal. The layouts treat a labelled date
    // differently. The receipt's March 5 is ignored beside "Rechnungsdatum: 01.02.2024", giving
    // 2024-02-01, whereas the audible date is merged with "1.2.2024" and the conflict leaves no
    // date.
    const std::vector<IntakeCase> cases = {
        // Credit notes, refunds and cancellations stop everything else.
        {"credit note anywhere", github + march5 + "Gutschrift Nr. 17\n", {}, credit("Gutschrift")},
        {"credit note indented in capitals", "  GUTSCHRIFT\n" + github + march5, {}, credit("GUTSCHRIFT")},
        {"two-word indicator keeps its blanks", github + "Credit   Note\n", {}, credit("Credit   Note")},
        {"Stornorechnung", "Stornorechnung\n" + github + march5, {}, credit("Stornorechnung")},
        {"Stornierung", "Stornierung\n" + github + march5, {}, credit("Stornierung")},
        {"Rechnungskorrektur", "Rechnungskorrektur\n" + github + march5, {}, credit("Rechnungskorrektur")},
        {"Korrekturrechnung", "Korrekturrechnung\n" + github + march5, {}, credit("Korrekturrechnung")},
        {"Rückerstattung", "Rückerstattung\n" + github + march5, {}, credit("Rückerstattung")},
        {"Erstattung", "Erstattung\n" + github + march5, {}, credit("Erstattung")},
        {"Refund", "Refund\n" + github + march5, {}, credit("Refund")},
        {"Credit Memo", "Credit Memo\n" + github + march5, {}, credit("Credit Memo")},
        {"Cancellation Invoice", "Cancellation Invoice\n" + github + march5, {}, credit("Cancellation Invoice")},
        {"credit word continuing", github + march5 + "Gutschriftsbetrag: 0,00 €\n", {},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"credit word inside a line", github + march5 + "Keine Gutschrift\n", {},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},

        // Products.
        {"one product", github + march5 + "GitHub Copilot Business\n", {},
         proposal("2024-03-05 - GitHub - Copilot.pdf", named("2024-03-05", "GitHub"))},
        {"two products", openai + "Invoice Date: March 5, 2024\nChatGPT Plus\nChatGPT Pro\n", {},
         proposal("2024-03-05 - OpenAI.pdf", named("2024-03-05", "OpenAI", {"Mehrere Produkte: bitte prüfen"}), true)},
        {"product with an en dash", anthropic + march5 + "Max plan " + enDash + " 20x\n", {},
         proposal("2024-03-05 - Anthropic - claude max 20x.pdf", named("2024-03-05", "Anthropic"))},
        {"product with an em dash and blanks", anthropic + march5 + "MAX PLAN" + emDash + "5 x\n", {},
         proposal("2024-03-05 - Anthropic - claude max 5x.pdf", named("2024-03-05", "Anthropic"))},
        {"product in capitals", openai + march5 + "CHATGPT PLUS\n", {},
         proposal("2024-03-05 - OpenAI - ChatGPT Plus.pdf", named("2024-03-05", "OpenAI"))},
        {"issuer without a product table", "Hetzner Online GmbH\n" + march5 + "GitHub Copilot\n", {},
         proposal("2024-03-05 - Hetzner.pdf", named("2024-03-05", "Hetzner"))},

        // Dates.
        {"one date in two formats", github + "Invoice Date: March 5, 2024\n" + march5, {},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"two different dates", github + march5 + "Invoice Date: February 1, 2024\n", {}, missing(noDate)},
        {"issuer without a date", github, {}, missing(noDate)},
        {"receipt layout", github + githubReceipt() + "GitHub Copilot\n", {},
         proposal("2024-03-05 - GitHub - Copilot.pdf", named("2024-03-05", "GitHub"))},
        {"receipt layout with CRLF", "GitHub B.V.\r\nInvoice #\r\nInvoice Date\r\nTerms\r\nDue Date\r\nCurrency\r\n"
                                     "INV1\r\nMarch 5, 2024\r\nDue Upon Receipt\r\nMarch 5, 2024\r\nEUR\r\n", {},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"receipt layout not consulted beside a labelled date",
         github + githubReceipt() + "Rechnungsdatum: 01.02.2024\n", {},
         proposal("2024-02-01 - GitHub.pdf", named("2024-02-01", "GitHub"))},
        {"receipt date read strictly", github + githubReceipt("February 30, 2024"), {}, missing(noDate)},
        {"receipt layout of another issuer", openai + githubReceipt(), {}, missing(noDate)},
        {"audible layout", "Audible GmbH\n" + audibleColumn, {},
         proposal("2024-03-05 - Audible.pdf", named("2024-03-05", "Audible"))},
        {"audible layout merged with a labelled date", "Audible GmbH\n" + audibleColumn + "Rechnungsdatum 1.2.2024\n",
         {}, missing(noDate)},
        {"audible layout equal to a labelled date", "Audible GmbH\n" + audibleColumn + march5, {},
         proposal("2024-03-05 - Audible.pdf", named("2024-03-05", "Audible"))},
        {"lexware layout", "Haufe-Lexware GmbH & Co. KG\n" + lexwareColumn(), {},
         proposal("2024-03-05 - Lexware.pdf", named("2024-03-05", "Lexware"))},
        {"layout without a recognised issuer", lexwareColumn(), {},
         missing("Aussteller nicht erkannt. " + noDate)},

        // Missing issuer.
        {"nothing recognised", "Stadtwerke Musterstadt\n", {}, missing("Aussteller nicht erkannt. " + noDate)},
        {"empty text", "", {}, missing("Aussteller nicht erkannt. " + noDate)},
        {"no issuer, one date", "Stadtwerke Musterstadt\n" + march5, {}, missing("Aussteller nicht erkannt.")},
        {"platform, one date", "Apple Services\n" + march5, {},
         missing("Rechnung über Apple als Plattform: Aussteller bitte prüfen.")},
        {"two issuers, no date", anthropic + openai, {},
         missing("Mehrere mögliche Aussteller (Anthropic, OpenAI): bitte prüfen. " + noDate)},

        // The issuer's spelling from earlier invoices.
        {"three agreeing references", github + march5, githubForms,
         proposal("2024-03-05 - Github.pdf", named("2024-03-05", "GitHub", {"Schreibweise aus deiner Ablage"}))},
        {"a second spelling", github + march5, withFourth,
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"two agreeing references", github + march5, {"2023-01-10 - Github.pdf", "2023-03-10 - Github.pdf"},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"reference without a leading date", github + march5,
         {"2023-01-10 - Github.pdf", "2023-03-10 - Github.pdf", "Rechnung - Github.pdf"},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"reference naming another issuer", github + march5,
         {"2023-01-10 - Github.pdf", "2023-03-10 - Github.pdf", "2023-01-10 - GitHub Inc.pdf"},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"references spelled like the label", github + march5,
         {"2023-01-10 - GitHub.pdf", "2023-02-10 - GitHub.pdf", "2023-03-10 - GitHub.pdf"},
         proposal("2024-03-05 - GitHub.pdf", named("2024-03-05", "GitHub"))},
        {"spelling and two products", openai + march5 + "ChatGPT Plus\nChatGPT Pro\n",
         {"2023-01-10 - OPENAI.pdf", "2023-02-10 - OPENAI.pdf", "2023-03-10 - OPENAI - ChatGPT Plus.pdf"},
         proposal("2024-03-05 - OPENAI.pdf",
                  named("2024-03-05", "OpenAI", {"Mehrere Produkte: bitte prüfen", "Schreibweise aus deiner Ablage"}),
                  true)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A mismatch does not end the loop, so one run shows every failing row, each with its name
        // from the trace.
        EXPECT_EQ(InvoiceIntake::suggest("scan.pdf", testCase.text, testCase.references), testCase.expected);
    }
}

}  // namespace
}  // namespace document_workflow
