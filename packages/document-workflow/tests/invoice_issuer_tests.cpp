/*
 * Checks three recognisers with tables of texts: who issued an invoice, whether a text has the
 * fixed sender block of an issuer, and which credit word it contains. InvoiceIssuer::evidence
 * yields either an issuer or a German note explaining why there is none. The sender block is
 * tested twice, through the evidence with mixed case and directly with lowercased lines, where its
 * limits are easier to probe. A further test pins the contents and order of the issuer and
 * platform tables, because notes that list several names follow that order.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow/invoice_document_kind.hpp"
#include "document_workflow/invoice_issuer.hpp"
#include "document_workflow/invoice_sender_block.hpp"

namespace document_workflow {
namespace {

using InvoiceIssuer::Evidence;

// A recognised issuer has a key and a label but no note. Equality covers the empty optional too,
// so a result that names an issuer and also carries a note fails.
Evidence issuer(const char* key, const char* label) { return Evidence{key, label, std::nullopt}; }
// The counterpart without an issuer: key and label stay empty and the text says why. It serves for
// platforms, several candidates, mere mentions and unknown names alike.
Evidence note(const std::string& text) { return Evidence{std::nullopt, std::nullopt, text}; }

// The text keeps its original case here, unlike in SenderBlockCase, so these rows also show that
// recognition ignores case.
struct EvidenceCase {
    const char* name;
    std::string text;
    Evidence expected;
};

// A sender block as the two issuers without a printed legal entity lay it
// out: the heading, the name line, an address and the support mailbox last.
std::string senderBlockInvoice(const std::string& nameLine, const std::string& mailbox) {
    return "Invoice\nInvoice number 8D1F-0003\n" + nameLine +
           "\n1450 Page Mill Road\nPalo Alto, CA 94304\nUnited States\n" + mailbox +
           "\nBill to\nErika Mustermann\n";
}

// The rows fix an order of precedence. A platform wins over any legal entity beside it; then
// entities and sender blocks count, and two different issuers give a note; a bare name is only a
// mention. A footer such as "Erstellt mit Lexware Office" reduces the Lexware entity to a mention,
// yet leaves Hetzner in the same text as the issuer.
TEST(InvoiceIssuerTest, RecognisesIssuersOnlyOnFirmEvidence) {
    // Names need word boundaries: "OpenAI API" is a mention, "openaiapi" is not. Likewise
    // "paddle.company.example" contains "paddle.com" but goes on with letters, so it does not
    // count as the platform and DeepL remains the issuer.
    const std::vector<EvidenceCase> cases = {
        {"legal entity in the footer", "Thanks for your purchase\nGitHub, Inc.\n88 Colin P Kelly Jr Street",
         issuer("github", "GitHub")},
        {"european entity", "GitHub B.V.\nPrins Bernhardplein 200", issuer("github", "GitHub")},
        {"entity in capitals", "ANTHROPIC, PBC\n548 Market Street", issuer("anthropic", "Anthropic")},
        {"irish entity with ltd", "Anthropic Ireland Ltd\nDublin", issuer("anthropic", "Anthropic")},
        {"deepl entity", "DeepL SE\nMaarweg 165", issuer("deepl", "DeepL")},
        {"hetzner entity", "Hetzner Online GmbH\nIndustriestr. 25", issuer("hetzner", "Hetzner")},
        {"audible entity", "Audible GmbH\nSchumannstraße 6", issuer("audible", "Audible")},
        {"lexware entity", "Haufe-Lexware GmbH & Co. KG\nMunzinger Straße 9", issuer("lexware", "Lexware")},
        {"openai opco", "OpenAI OpCo, LLC\n1455 3rd Street", issuer("openai", "OpenAI")},
        {"openai ireland", "OpenAI Ireland Limited\n117-126 Sheriff Street", issuer("openai", "OpenAI")},
        {"two entities", "Anthropic, PBC\nOpenAI OpCo, LLC",
         note("Mehrere mögliche Aussteller (Anthropic, OpenAI): bitte prüfen.")},
        {"platform wins over an entity", "Apple Distribution International\nAnthropic Ireland, Limited",
         note("Rechnung über Apple als Plattform: Aussteller bitte prüfen.")},
        {"google platform", "Google Commerce Limited\nOpenAI OpCo, LLC",
         note("Rechnung über Google als Plattform: Aussteller bitte prüfen.")},
        {"amazon platform", "Amazon EU S.à r.l.\nAudible GmbH",
         note("Rechnung über Amazon als Plattform: Aussteller bitte prüfen.")},
        {"paddle by its web domain", "Sold by paddle.com\nAnthropic, PBC",
         note("Rechnung über Paddle als Plattform: Aussteller bitte prüfen.")},
        {"paddle by its market name", "Paddle Market Limited\nDeepL SE",
         note("Rechnung über Paddle als Plattform: Aussteller bitte prüfen.")},
        {"paddle domain needs word boundaries", "Contact: paddle.company.example\nDeepL SE",
         issuer("deepl", "DeepL")},
        {"invoicing tool footer is no issuer",
         "Rechnung\nErstellt mit Lexware Office\nHaufe-Lexware GmbH & Co. KG",
         note("Lexware nur erwähnt, nicht als Aussteller belegt: bitte prüfen.")},
        {"invoicing tool footer beside the seller",
         "Rechnung\nHetzner Online GmbH\nErstellt mit Lexware Office\nHaufe-Lexware GmbH & Co. KG",
         issuer("hetzner", "Hetzner")},
        {"footer names the tool by its other name", "created with the lexoffice app\nHaufe-Lexware GmbH",
         note("Lexware nur erwähnt, nicht als Aussteller belegt: bitte prüfen.")},
        {"footer of another issuer", "Generated with GitHub\nGitHub, Inc.",
         note("GitHub nur erwähnt, nicht als Aussteller belegt: bitte prüfen.")},
        {"a mere mention", "Übersetzt mit DeepL", note("DeepL nur erwähnt, nicht als Aussteller belegt: bitte prüfen.")},
        {"mentions in table order", "OpenAI API und GitHub Actions",
         note("GitHub, OpenAI nur erwähnt, nicht als Aussteller belegt: bitte prüfen.")},
        {"mention needs word boundaries", "Endpoint openaiapi", note("Aussteller nicht erkannt.")},
        {"mention with word boundaries", "OpenAI API", note("OpenAI nur erwähnt, nicht als Aussteller belegt: bitte prüfen.")},
        {"no known name", "Stadtwerke Musterstadt\nRechnungsdatum: 05.03.2024", note("Aussteller nicht erkannt.")},
        {"empty text", "", note("Aussteller nicht erkannt.")},
        {"xai through its sender block", senderBlockInvoice("Grok xAI", "support@x.ai"), issuer("xai", "xAI")},
        {"xai sender block in capitals, indented",
         "  INVOICE\nGROK XAI  \n\t1450 Page Mill Road\nPalo Alto, CA 94304\nSUPPORT@X.AI \nBILL TO\n",
         issuer("xai", "xAI")},
        {"xai without its mailbox is only mentioned", senderBlockInvoice("Grok xAI", "billing@x.ai"),
         note("xAI nur erwähnt, nicht als Aussteller belegt: bitte prüfen.")},
        {"anthropic through its sender block", senderBlockInvoice("Anthropic", "support@anthropic.com"),
         issuer("anthropic", "Anthropic")},
        {"sender block and entity of another issuer",
         senderBlockInvoice("Grok xAI", "support@x.ai") + "GitHub, Inc.\n",
         note("Mehrere mögliche Aussteller (xAI, GitHub): bitte prüfen.")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(InvoiceIssuer::evidence(testCase.text), testCase.expected);
    }
}

// Order is behaviour here, not just layout: "OpenAI API und GitHub Actions" is reported as
// "GitHub, OpenAI" because github precedes openai in the table. Moving a row changes such notes,
// and adding one requires an entry in the lists below.
TEST(InvoiceIssuerTest, TablesHoldTheKnownIssuersInOrder) {
    std::vector<std::string> keys;
    // Collecting the keys as std::string makes the comparison one of content.
    for (const auto& row : InvoiceIssuer::issuers) keys.emplace_back(row.key);
    // The parentheses around the vector are needed: the preprocessor does not treat braces as
    // grouping, so the commas inside would split it into extra macro arguments.
    EXPECT_EQ(keys, (std::vector<std::string>{"anthropic", "deepl", "xai", "github", "hetzner", "audible",
                                               "lexware", "openai"}));
    // Platforms are compared by label, the text that appears in their note, as in "Rechnung über
    // Apple als Plattform".
    std::vector<std::string> platforms;
    for (const auto& row : InvoiceIssuer::platforms) platforms.emplace_back(row.label);
    EXPECT_EQ(platforms, (std::vector<std::string>{"Apple", "Google", "Amazon", "Paddle"}));
}

// The key selects which name line and mailbox are expected. The same text can therefore match for
// one key and fail for another, and a key without a sender block, such as "github", does not
// match.
struct SenderBlockCase {
    const char* name;
    const char* key;
    std::string text;  // already lowercased, as the evidence passes it
    bool expected;
};

// Ends every line with "\n", the last included. Rows about other line separators write their text
// out instead.
std::string block(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The accepted shape is "invoice" as the whole first line, later the exact name line, two to six
// address lines with a digit among them, the mailbox alone on its line and "bill to" directly
// after it. The rows sit on both sides of the limits: "a 1" to "f" makes six lines and passes, "g"
// makes seven and fails, and a single "street 1" is too short.
TEST(InvoiceSenderBlockTest, AcceptsOnlyTheFixedShape) {
    // In UTF-8 this is a sequence of two bytes, so trimming has to recognise the whole sequence
    // and not just single blank characters.
    const std::string nbsp = "\u00A0";
    const std::vector<SenderBlockCase> cases = {
        {"three address lines", "xai",
         block({"invoice", "grok xai", "1450 page mill road", "palo alto, ca 94304", "united states", "support@x.ai",
                "bill to", "erika"}),
         true},
        {"two address lines", "xai", block({"invoice", "grok xai", "street 1", "city", "support@x.ai", "bill to"}), true},
        {"six address lines", "xai",
         block({"invoice", "grok xai", "a 1", "b", "c", "d", "e", "f", "support@x.ai", "bill to"}), true},
        {"one address line", "xai", block({"invoice", "grok xai", "street 1", "support@x.ai", "bill to"}), false},
        {"seven address lines", "xai",
         block({"invoice", "grok xai", "a 1", "b", "c", "d", "e", "f", "g", "support@x.ai", "bill to"}), false},
        {"no digit after the name line", "xai",
         block({"invoice", "grok xai", "page mill road", "palo alto", "support@x.ai", "bill to"}), false},
        {"digit only before the name line", "xai",
         block({"invoice", "number 42", "grok xai", "page mill road", "palo alto", "support@x.ai", "bill to"}), false},
        {"a line between mailbox and bill to", "xai",
         block({"invoice", "grok xai", "street 1", "city", "support@x.ai", "vat id", "bill to"}), false},
        {"first line is not the heading", "xai",
         block({"invoice no. 12", "grok xai", "street 1", "city", "support@x.ai", "bill to"}), false},
        {"heading not on the first line", "xai",
         block({"receipt", "invoice", "grok xai", "street 1", "city", "support@x.ai", "bill to"}), false},
        {"bill to with a colon ends nothing", "xai",
         block({"invoice", "grok xai", "street 1", "city", "support@x.ai", "bill to:"}), false},
        {"no bill to at all", "xai", block({"invoice", "grok xai", "street 1", "city", "support@x.ai"}), false},
        {"carriage returns leave empty lines", "xai",
         "invoice\r\ngrok xai\r\nstreet 1\r\ncity\r\nsupport@x.ai\r\nbill to\r\n", false},
        {"lone carriage returns split lines", "xai", "invoice\rgrok xai\rstreet 1\rcity\rsupport@x.ai\rbill to\r", true},
        {"unicode line separators split lines", "xai",
         "invoice\u2028grok xai\u2028street 1\u2029city\u0085support@x.ai\u2028bill to", true},
        {"blanks, tabs and no-break spaces are trimmed", "xai",
         block({"  invoice\t", "\tgrok xai ", "street 1" + nbsp, "  city", "support@x.ai" + nbsp, " bill to "}), true},
        {"mailbox must be the whole last line", "xai",
         block({"invoice", "grok xai", "street 1", "city", "mail: support@x.ai", "bill to"}), false},
        {"mailbox dot is literal", "xai", block({"invoice", "grok xai", "street 1", "city", "support@xxai", "bill to"}),
         false},
        {"name line must be whole", "xai",
         block({"invoice", "grok xai corp", "street 1", "city", "support@x.ai", "bill to"}), false},
        {"anthropic block", "anthropic",
         block({"invoice", "anthropic", "548 market street", "san francisco", "support@anthropic.com", "bill to"}),
         true},
        {"other issuer's mailbox", "anthropic",
         block({"invoice", "anthropic", "548 market street", "san francisco", "support@x.ai", "bill to"}), false},
        {"key without a sender block", "github",
         block({"invoice", "grok xai", "street 1", "city", "support@x.ai", "bill to"}), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The text is handed over as it stands, so a new row must be written in lowercase.
        // Capitals are covered by the evidence table, where "GROK XAI" is recognised.
        EXPECT_EQ(InvoiceSenderBlock::matches(testCase.key, testCase.text), testCase.expected);
    }
}

// An empty optional means that no credit word was found.
struct CreditCase {
    std::string text;
    std::optional<std::string> expected;
};

// The result is cut from the original text: indentation is dropped, but case and inner blanks
// stay, so "Credit\tMemo 4" gives "Credit\tMemo". "RÜCKERSTATTUNG" shows that ignoring case must
// include the umlaut, which lowercasing ASCII letters alone would not achieve.
TEST(InvoiceDocumentKindTest, FindsTheCreditWordAsWritten) {
    // The word found must be complete. "Stornorechnung 12" gives "Stornorechnung" and not the
    // shorter "Storno", while "Gutschriften" gives nothing because letters follow the known word.
    // "Creditnote" fails too, since the two words need a blank between them.
    const std::vector<CreditCase> cases = {
        {"Rechnung\nGutschrift Nr. 17\nBetrag", "Gutschrift"},
        {"  GUTSCHRIFT\n", "GUTSCHRIFT"},
        {"Credit   Note\n", "Credit   Note"},
        {"Credit\tMemo 4", "Credit\tMemo"},
        {"\tRefund", "Refund"},
        {"Rechnungskorrektur Nr. 5\nzur Rechnung 4", "Rechnungskorrektur"},
        {"storno", "storno"},
        {"Stornierung der Rechnung", "Stornierung"},
        {"Stornorechnung 12", "Stornorechnung"},
        {"Korrekturrechnung", "Korrekturrechnung"},
        {"Rückerstattung", "Rückerstattung"},
        {"RÜCKERSTATTUNG 3", "RÜCKERSTATTUNG"},
        {"Erstattung", "Erstattung"},
        {"Cancellation Invoice", "Cancellation Invoice"},
        {"Rechnung\r\nGutschrift\r\n", "Gutschrift"},
        {"Gutschriften", std::nullopt},
        {"Gutschriftsbetrag: 5,00 €", std::nullopt},
        {"Rechnung (Gutschrift)", std::nullopt},
        {"Rechnung Gutschrift", std::nullopt},
        {"Credit note", "Credit note"},
        {"Creditnote", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& testCase : cases) {
        // These rows have no name, so the text itself identifies a failure.
        SCOPED_TRACE(testCase.text);
        // The match is exact, so for "Gutschrift\r\n" the result must not include the carriage
        // return.
        EXPECT_EQ(InvoiceDocumentKind::creditIndicator(testCase.text), testCase.expected);
    }
}

}  // namespace
}  // namespace document_workflow
