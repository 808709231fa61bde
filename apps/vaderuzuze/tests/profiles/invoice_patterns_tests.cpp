// The invoice patterns of profile matching: the same answers as their plain
// forms on any text, and the right answers where the plain forms give up.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "coordinator/profiles/invoice_patterns.hpp"

namespace vaderuzuze {
namespace {

// The patterns as first written, searched only on texts short enough for
// the engine's limits.
const support::Regex& plainHeading() {
    static const support::Regex pattern(R"((?im)^\s*(invoice|rechnung)(?:\s*(?:number|no\.?|nr\.?|#|:|\d)|\s*$))");
    return pattern;
}
const support::Regex& plainRecipientLabel() {
    static const support::Regex pattern(R"((?im)^\s*(?:bill(?:ed)? to|rechnungsempfänger|rechnung an)\s*:?)");
    return pattern;
}
const support::Regex& plainInvoiceNumber() {
    static const support::Regex pattern(
        R"((?im)\b(?:invoice\s*(?:number|no\.?|#)|rechnungsnummer|rechnung\s*nr\.?)\s*:?\s*[A-Z0-9][A-Z0-9/-]{2,})");
    return pattern;
}
const support::Regex& plainTotal() {
    static const support::Regex pattern(R"((?im)\b(?:total|gesamtbetrag|rechnungsbetrag)\b[^\n]{0,40}\d+[.,]\d{2})");
    return pattern;
}

std::optional<std::size_t> endOfFirstMatch(const support::Regex& pattern, const std::string& text) {
    const auto match = pattern.find(text);
    if (!match) return std::nullopt;
    return match->range(0)->end;
}

// Texts made of the pieces the patterns care about: every kind of blank
// and line terminator (CR LF among them), the keywords in several cases,
// separators, digits of two scripts and letters around them.
TEST(InvoicePatternsTest, AgreeWithThePlainPatternsOnRandomTexts) {
    const std::vector<std::string> pieces = {
        " ", "  ", "\t", "\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029", "\u00A0", "\u3000",
        "Rechnung", "RECHNUNG", "rechnung", "Invoice", "INVOICE", "number", "Number", "no", "No.", "nr", "Nr.",
        "#", ":", "Rechnungsnummer", "Rechnungsempf\u00E4nger", "RECHNUNGSEMPF\u00C4NGER", "Rechnung an", "Bill to",
        "Billed to", "bill", "to", "Total", "total", "Gesamtbetrag", "Rechnungsbetrag", "Subtotal", "12", "3", "0",
        "2024", ",", ".", "45", "12,34", "0.99", "1.234,5", "\u0661\u0662", "A", "x", "/", "-", "\u00E4",
        "AB12/3-4", "e\u0301", "EUR", std::string(25, '-')};
    std::mt19937 random(4711);
    int headings = 0, labels = 0, numbers = 0, totals = 0;
    for (int round = 0; round < 40'000; ++round) {
        std::string text;
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 30)(random);
        for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << text);

        const bool heading = plainHeading().contains(text);
        ASSERT_EQ(InvoicePatterns::heading().contains(text), heading);
        const auto label = endOfFirstMatch(plainRecipientLabel(), text);
        ASSERT_EQ(endOfFirstMatch(InvoicePatterns::recipientLabel(), text), label);
        const bool number = plainInvoiceNumber().contains(text);
        ASSERT_EQ(InvoicePatterns::invoiceNumber().contains(text), number);
        const bool total = plainTotal().contains(text);
        ASSERT_EQ(InvoicePatterns::total().contains(text), total);
        headings += heading;
        labels += label.has_value();
        numbers += number;
        totals += total;
    }
    // The texts hit every pattern often enough for the comparison to mean
    // something.
    EXPECT_GT(headings, 1'000);
    EXPECT_GT(labels, 1'000);
    EXPECT_GT(numbers, 1'000);
    EXPECT_GT(totals, 500);
}

// A million line breaks or blanks around the keywords: every match is
// still found where it is, and none where there is none.
TEST(InvoicePatternsTest, FindTheirMatchesBeyondLongBlankRuns) {
    const std::string lineFeeds(1'000'000, '\n');
    const std::string blanks(1'000'000, ' ');
    std::string blankLines;
    for (int i = 0; i < 500'000; ++i) blankLines += " \r\n";
    std::string digits(1'000'000, '1');

    EXPECT_TRUE(InvoicePatterns::heading().contains(lineFeeds + "Rechnung"));
    EXPECT_TRUE(InvoicePatterns::heading().contains(blanks + "Rechnung"));
    EXPECT_TRUE(InvoicePatterns::heading().contains(blankLines + "Invoice" + blanks));
    EXPECT_TRUE(InvoicePatterns::heading().contains("Rechnung" + blankLines + "7"));
    EXPECT_FALSE(InvoicePatterns::heading().contains(lineFeeds + "x"));
    EXPECT_FALSE(InvoicePatterns::heading().contains(blankLines + "Rechnungen"));

    const std::string labelled = blanks + "Rechnungsempf\u00E4nger" + blankLines + ":";
    EXPECT_EQ(endOfFirstMatch(InvoicePatterns::recipientLabel(), labelled), labelled.size());
    EXPECT_EQ(endOfFirstMatch(InvoicePatterns::recipientLabel(), lineFeeds + "Bill to"), lineFeeds.size() + 7);
    EXPECT_FALSE(InvoicePatterns::recipientLabel().contains(lineFeeds + "Billing"));

    EXPECT_TRUE(InvoicePatterns::invoiceNumber().contains("Rechnungsnummer" + blankLines + ":" + blanks + "R-12"));
    EXPECT_FALSE(InvoicePatterns::invoiceNumber().contains("Rechnungsnummer" + blankLines));

    EXPECT_TRUE(InvoicePatterns::total().contains("Total " + digits + ",55"));
    EXPECT_FALSE(InvoicePatterns::total().contains("Total " + digits));
    EXPECT_TRUE(InvoicePatterns::total().contains(lineFeeds + "Gesamtbetrag: 12,50"));
}

}  // namespace
}  // namespace vaderuzuze
