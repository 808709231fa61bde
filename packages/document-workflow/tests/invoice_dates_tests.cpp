/*
 * Checks two ways of reading invoice dates from text, both giving ISO dates as a list of strings.
 * The first looks for a label and a date on one line; its results are sorted and free of
 * duplicates. The second takes an issuer key as well and knows two column layouts, whose dates
 * come in match order with duplicates kept. Each test runs a table of rows and compares whole
 * lists, so order and repeats matter, and an empty list means that no date was accepted.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow/invoice_dates.hpp"

namespace document_workflow {
namespace {

using Dates = std::vector<std::string>;

struct LabelledCase {
    std::string text;
    Dates expected;
};

TEST(InvoiceDateEvidenceTest, ReadsLabelledDatesStrictly) {
    const Dates march5 = {"2024-03-05"};
    // In the accepted rows the label starts the line, apart from blanks, and the date follows on
    // the same line. Numeric dates are read as day before month, so 5.13.2024 has month 13 and is
    // refused, not turned into 13 May. 29.02.2024 passes because 2024 is a leap year.
    const std::vector<LabelledCase> cases = {
        {"Rechnungsdatum: 05.03.2024", march5},
        {"Rechnungsdatum 5.3.2024", march5},
        {"Invoice Date: March 5, 2024", march5},
        {"Invoice date Mar 5, 2024", march5},
        {"Date of issue: 2024-03-05", march5},
        {"VAT Invoice Date: March 5, 2024", march5},
        {"Rechnungsdatum: 05.03.2024\nRechnungsdatum 5.3.2024\nInvoice Date: March 5, 2024\n"
         "Invoice date Mar 5, 2024\nDate of issue: 2024-03-05\nVAT Invoice Date: March 5, 2024\n",
         march5},
        {"INVOICE DATE: March  5,  2024", march5},
        {"invoice\tdate:\tmarch\t5,\t2024", march5},
        {" \t Rechnungsdatum: 05.03.2024", march5},
        {"Rechnungsdatum: . 05.03.2024", march5},
        {"Kunde 4711\r\nRechnungsdatum: 05.03.2024\r\nBetrag", march5},
        {"Rechnungsdatum: 31.02.2024", {}},
        {"Rechnungsdatum: 5.13.2024", {}},
        {"Date of issue: 2024-02-30", {}},
        {"Rechnungsdatum: 05.03.24", {}},
        {"Rechnungsdatum: 5. März 2024", {}},
        {"Invoice Date: Maerz 5, 2024", {}},
        {"Invoice Date\nMarch 5, 2024", {}},
        {"Datum / Rechnungsdatum: 05.03.2024", {}},
        {"Rechnungsdatum: 2024-3-5", {}},
        {"Rechnungsdatum: 05.03.2024x", {}},
        {"Rechnungsdatum: 05.03.2024\nInvoice Date: February 1, 2024", {"2024-02-01", "2024-03-05"}},
        {"Rechnungsdatum: 29.02.2024\nRechnungsdatum: 31.12.1999", {"1999-12-31", "2024-02-29"}},
        {"", {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(InvoiceDateEvidence::dates(testCase.text), testCase.expected);
    }
}

// The ten lines that the "lexware" layout prints in one column.
std::string lexwareColumn(const std::string& invoiceDate, const std::string& lineEnd = "\n") {
    // The wanted date is the ninth line, directly below its label. The date 19.03.2024 and the
    // period 01.03.2024 - 31.03.2024 must not be taken for it.
    const std::vector<std::string> lines = {
        "Rechnung", "Rechnungsnummer", "lx10023", "Zahlungsziel", "19.03.2024", "Leistungszeitraum",
        "01.03.2024 - 31.03.2024", "Rechnungsdatum", invoiceDate, "Kundennummer: 4711"};
    std::string text;
    for (const auto& line : lines) text += line + lineEnd;
    return text;
}

std::string audibleColumn(const std::string& date) {
    // The label runs over two lines, with blanks and a tab between the parts that the layout has
    // to accept. The number must begin with AUDDE-INV-, as the row with DE-INV-1 shows.
    return "Rechnungsdatum \n/Lieferdatum\t" + date + " \nRechnungsnummer  AUDDE-INV-123456\n";
}

struct LayoutCase {
    const char* name;
    std::string text;
    std::optional<std::string> issuer;
    Dates expected;
};

TEST(InvoiceLayoutDatesTest, ReadsOnlyTheTwoKnownLayouts) {
    std::string withBlankLine = lexwareColumn("05.03.2024");
    // Puts an empty line before the fourth line; the layout then no longer matches, although the
    // date and its label are intact.
    withBlankLine.insert(withBlankLine.find("Zahlungsziel"), "\n");
    std::string upperCase = lexwareColumn("05.03.2024");
    // The first eight characters are the heading Rechnung, so the rest of the column keeps its
    // letter case.
    upperCase.replace(0, 8, "RECHNUNG");
    const std::vector<LayoutCase> cases = {
        {"lexware", "Kopf\n" + lexwareColumn("05.03.2024"), "lexware", {"2024-03-05"}},
        {"lexware with CRLF", lexwareColumn("05.03.2024", "\r\n"), "lexware", {"2024-03-05"}},
        {"lexware in other letter case", upperCase, "lexware", {"2024-03-05"}},
        {"lexware with a blank line", withBlankLine, "lexware", {}},
        {"lexware impossible date", lexwareColumn("31.02.2024"), "lexware", {}},
        {"lexware twice, in match order", lexwareColumn("05.03.2024") + lexwareColumn("01.02.2024"), "lexware",
         {"2024-03-05", "2024-02-01"}},
        {"lexware duplicates kept", lexwareColumn("05.03.2024") + lexwareColumn("05.03.2024"), "lexware",
         {"2024-03-05", "2024-03-05"}},
        {"audible", audibleColumn("5 Mar 2024"), "audible", {"2024-03-05"}},
        {"audible two-digit day", audibleColumn("15 Mar 2024"), "audible", {"2024-03-15"}},
        {"audible German abbreviation", audibleColumn("5 Okt 2024"), "audible", {}},
        {"audible with CRLF", "Rechnungsdatum\r\n/Lieferdatum 5 Mar 2024\r\nRechnungsnummer AUDDE-INV-1\r\n",
         "audible", {"2024-03-05"}},
        {"audible other invoice number", "Rechnungsdatum\n/Lieferdatum 5 Mar 2024\nRechnungsnummer DE-INV-1\n",
         "audible", {}},
        {"layout of another issuer", lexwareColumn("05.03.2024"), "audible", {}},
        {"key without a layout", lexwareColumn("05.03.2024") + audibleColumn("5 Mar 2024"), "github", {}},
        {"no key", lexwareColumn("05.03.2024") + audibleColumn("5 Mar 2024"), std::nullopt, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(InvoiceLayoutDates::dates(testCase.text, testCase.issuer), testCase.expected);
    }
}

}  // namespace
}  // namespace document_workflow
