// From a generated PDF through the inbox's text reading to the name
// proposal: the text layer must come out in the shape the invoice patterns
// are written for (a label and its value on one line, a column of headings
// and values as consecutive lines).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow/invoice_intake.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "support/file_url.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using testing::PDFWriter;
using testing::PlacedText;

// Advance widths of the standard Helvetica (thousandths of the font size)
// for the characters the labels below use, so that a value can be placed
// one blank after its label, as a browser or word processor sets it.
double helveticaWidth(const std::string& text, double fontSize) {
    static const std::string letters = " :#ACDIRTabcdefghilmnorstuvy.0123456789";
    static const int widths[] = {278, 278, 556, 667, 722, 722, 278, 722, 611, 556, 556, 500, 556, 556,
                                 278, 556, 556, 222, 222, 833, 556, 556, 333, 500, 278, 556, 500, 500,
                                 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556};
    double total = 0;
    for (const char c : text) {
        const auto at = letters.find(c);
        EXPECT_NE(at, std::string::npos) << "no width for " << c;
        if (at != std::string::npos) total += widths[at];
    }
    return total * fontSize / 1000.0;
}

// A label and its value drawn as two runs on one baseline, one blank apart.
std::vector<PlacedText> labelled(double y, const std::string& label, const std::string& value) {
    return {{72, y, 10, label}, {72 + helveticaWidth(label + " ", 10), y, 10, value}};
}

void append(std::vector<PlacedText>& runs, const std::vector<PlacedText>& more) {
    runs.insert(runs.end(), more.begin(), more.end());
}

std::vector<PlacedText> githubInvoice() {
    std::vector<PlacedText> runs = {{72, 780, 18, "Invoice"}};
    append(runs, labelled(740, "Invoice Date:", "March 5, 2024"));
    append(runs, labelled(724, "Invoice #", "INV100023"));
    append(runs, {{72, 660, 10, "Description"}, {360, 660, 10, "Qty"}, {450, 660, 10, "Amount"},
                  {72, 644, 10, "GitHub Copilot Business"}, {360, 644, 10, "1"}, {450, 644, 10, "$19.00"},
                  {72, 100, 8, "GitHub, Inc. - 88 Colin P Kelly Jr Street - San Francisco, CA 94107"}});
    return runs;
}

// The information box at the right of the page, ten stacked lines, beside
// the recipient's address at the left.
std::vector<PlacedText> lexwareInvoice() {
    std::vector<PlacedText> runs = {{72, 720, 10, "Erika Mustermann"}, {72, 706, 10, "Beispielweg 1"},
                                    {72, 692, 10, "12345 Musterstadt"}};
    const std::vector<std::string> box = {"Rechnung",          "Rechnungsnummer",         "lx10023",
                                          "Zahlungsziel",      "19.03.2024",              "Leistungszeitraum",
                                          "01.03.2024 - 31.03.2024", "Rechnungsdatum", "05.03.2024",
                                          "Kundennummer: 4711"};
    double y = 740;
    for (const auto& line : box) {
        runs.push_back({400, y, 10, line});
        y -= 14;
    }
    append(runs, {{72, 560, 10, "Lexware Office XL, Abonnement Maerz 2024"}, {450, 560, 10, "34,90 EUR"},
                  {72, 100, 8, "Haufe-Lexware GmbH & Co. KG, Munzinger Strasse 9, 79111 Freiburg"}});
    return runs;
}

std::vector<PlacedText> creditNote() {
    std::vector<PlacedText> runs = {{72, 780, 18, "Gutschrift Nr. 17"}};
    append(runs, labelled(740, "Rechnungsdatum:", "05.03.2024"));
    append(runs, {{72, 700, 10, "Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen"},
                  {72, 684, 10, "Erstattung der Servergebuehren fuer Maerz"}});
    return runs;
}

TEST(InvoicePdfTest, ProposesTheNameFromTheTextAsTheInboxReadsIt) {
    const std::string dot = " \u00B7 ";
    struct Case {
        const char* name;
        std::vector<PlacedText> runs;
        InvoiceIntake::Suggestion expected;
    };
    const std::vector<Case> cases = {
        {"GitHub invoice with separately drawn label and date", githubInvoice(),
         {"2024-03-05 - GitHub - Copilot.pdf",
          "Rechnungsdatum: 2024-03-05" + dot + "Aussteller: GitHub" + dot + "Vor Übernahme prüfen", false, true}},
        {"Lexware information box beside an address", lexwareInvoice(),
         {"2024-03-05 - Lexware.pdf",
          "Rechnungsdatum: 2024-03-05" + dot + "Aussteller: Lexware" + dot + "Vor Übernahme prüfen", false, true}},
        {"credit note", creditNote(),
         {"scan.pdf",
          "Gutschrift, Erstattung oder Storno erkannt (\u201EGutschrift\u201C): kein automatischer Namens- oder "
          "Ablagevorschlag. Bitte manuell prüfen.",
          true, false}},
    };
    support::testing::TemporaryFolder folder;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PDFWriter().textPage(testCase.runs).writeTo(folder / "scan.pdf");
        const auto content = PDFTextReader::read(support::FileURL::fromPath(folder / "scan.pdf"), 0);
        ASSERT_TRUE(content.complete) << content.text;
        EXPECT_EQ(InvoiceIntake::suggest("scan.pdf", content.text, {}), testCase.expected) << content.text;
    }
}

// German invoices set the label right-aligned against the value column, or
// the value against the right margin: the gap between them is wide, and
// the date must still be read as the label's.
TEST(InvoicePdfTest, KeepsALabelWithItsValueAcrossAWideGap) {
    const std::string label = "Rechnungsdatum:";
    const std::string date = "05.03.2024";
    const double size = 10;
    for (const int gap : {5, 10, 20, 30, 40, 60}) {
        struct Layout {
            const char* name;
            PlacedText label;
            PlacedText value;
        };
        const Layout layouts[] = {
            {"label right-aligned against the values",
             {400 - helveticaWidth(label, size), 640, size, label},
             {400.0 + gap, 640, size, date}},
            {"value against the right margin",
             {523 - helveticaWidth(date, size) - gap - helveticaWidth(label, size), 640, size, label},
             {523 - helveticaWidth(date, size), 640, size, date}},
        };
        for (const auto& layout : layouts) {
            SCOPED_TRACE(std::string(layout.name) + ", gap " + std::to_string(gap) + " pt");
            support::testing::TemporaryFolder folder;
            PDFWriter()
                .textPage({{72, 780, 10, "Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen"},
                           {72, 720, 10, "Erika Mustermann"},
                           {400 - helveticaWidth("Rechnungsnummer:", size), 654, size, "Rechnungsnummer:"},
                           {400.0 + gap, 654, size, "R2024"},
                           layout.label,
                           layout.value,
                           {72, 560, 10, "Dedicated Server AX41, Maerz 2024"}})
                .writeTo(folder / "scan.pdf");
            const auto content = PDFTextReader::read(support::FileURL::fromPath(folder / "scan.pdf"), 0);
            EXPECT_EQ(InvoiceIntake::suggest("scan.pdf", content.text, {}).name, "2024-03-05 - Hetzner.pdf")
                << content.text;
        }
    }
}

}  // namespace
}  // namespace document_workflow
