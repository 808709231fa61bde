// The excerpt that the AI analysis sees: which lines are chosen, how they
// are written, and that the budget holds for any text.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow/invoice_excerpt.hpp"
#include "support/unicode.hpp"

namespace document_workflow {
namespace {

constexpr std::int64_t kBudget = 12'000;

// Line i of a document without any keyword, `width` bytes long.
std::string filler(std::size_t i, std::size_t width = 40) {
    std::string line = "Zeile " + std::to_string(i) + " ";
    line.resize(width, '.');
    return line;
}

std::vector<std::string> fillers(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(filler(i));
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += separator;
        text += lines[i];
    }
    return text;
}

// The lines of the inclusive index ranges, each with a line feed.
std::string picked(const std::vector<std::string>& lines,
                   std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
    std::string excerpt;
    for (const auto& [first, last] : ranges) {
        for (std::size_t i = first; i <= last; ++i) excerpt += lines[i] + "\n";
    }
    return excerpt;
}

// Filler lines joined by CR LF, the last one padded so that the text has
// exactly `bytes` bytes and no final line feed.
std::vector<std::string> crlfLinesOfSize(std::size_t bytes) {
    std::vector<std::string> lines;
    std::size_t size = 0;
    while (size + 2 + 40 + 40 < bytes) {
        size += (lines.empty() ? 0u : 2u) + 40u;
        lines.push_back(filler(lines.size()));
    }
    lines.push_back(filler(lines.size(), bytes - size - 2));
    return lines;
}

// The lines as the excerpt sees them: an empty one between CR and LF.
std::vector<std::string> splitAtCRLF(const std::vector<std::string>& lines) {
    std::vector<std::string> split;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) split.emplace_back();
        split.push_back(lines[i]);
    }
    return split;
}

std::vector<std::string> with(std::vector<std::string> lines, std::vector<std::pair<std::size_t, std::string>> set) {
    for (auto& [index, line] : set) lines[index] = std::move(line);
    return lines;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

struct Case {
    std::string name;
    std::string text;
    std::string expected;
};

std::vector<Case> cases() {
    std::vector<Case> rows;

    const auto exact = crlfLinesOfSize(12'000);
    rows.push_back({"exactly the budget, CR LF, no final line feed", joined(exact, "\r\n"), joined(exact, "\r\n")});
    const auto over = crlfLinesOfSize(12'001);
    const auto overSplit = splitAtCRLF(over);
    const std::size_t n = overSplit.size();
    rows.push_back({"one byte over: CR LF gives empty lines that count among head and tail", joined(over, "\r\n"),
                    picked(overSplit, {{0, 24}, {n - 8, n - 1}})});

    const auto plain = fillers(400);
    rows.push_back({"no keywords: head and tail", joined(plain, "\n"), picked(plain, {{0, 24}, {392, 399}})});

    // Windows at both ends stay inside the text; overlapping windows, and
    // windows reaching into head or tail, add each line once.
    const auto windows = with(
        plain, {{0, "Rechnung"}, {24, "Datum"}, {200, "Steuer"}, {201, "VAT"}, {390, "Total"}, {399, "Gesamt 10,00"}});
    rows.push_back({"keyword windows", joined(windows, "\n"), picked(windows, {{0, 26}, {199, 203}, {389, 399}})});

    const std::pair<const char*, bool> keywordLines[] = {
        {"RECHNUNG", true},      {"Rechnungsdatum: 05.03.2024", true},
        {"Billed to", true},     {"bill to: Max", true},
        {"ACME Inc.", true},     {"RECHNUNGSEMPFÄNGER", true},
        {"Subtotal 3,00", true}, {"Creditor", true},
        {"Income", false},       {"Bill-to", false},
        {"Billed  to", false},   {"Incorporated", false},
    };
    for (const auto& [line, isKeyword] : keywordLines) {
        const auto lines = with(plain, {{200, line}});
        rows.push_back(
            {std::string("keyword line? ") + line, joined(lines, "\n"),
             isKeyword ? picked(lines, {{0, 24}, {199, 202}, {392, 399}}) : picked(lines, {{0, 24}, {392, 399}})});
    }

    const std::pair<const char*, const char*> separators[] = {
        {"\u0085", "U+0085"}, {"\u2028", "U+2028"}, {"\u2029", "U+2029"}, {"\r", "CR"}, {"\v", "VT"}, {"\f", "FF"}};
    for (const auto& [separator, name] : separators) {
        rows.push_back(
            {std::string("lines split at ") + name, joined(plain, separator), picked(plain, {{0, 24}, {392, 399}})});
    }

    rows.push_back({"a single line over the budget", std::string(12'001, 'x'), ""});

    // 32 lines of 41 bytes, and the last line with its line feed, fill the
    // budget to the byte; one byte more and the last line is left out.
    const std::string lastFits = repeated("ä", 5'343) + "x";
    const auto filled = with(plain, {{399, lastFits}});
    rows.push_back(
        {"chosen lines filling the budget exactly", joined(filled, "\n"), picked(filled, {{0, 24}, {392, 399}})});
    const auto overfilled = with(plain, {{399, lastFits + "x"}});
    rows.push_back({"the last chosen line one byte over", joined(overfilled, "\n"),
                    picked(overfilled, {{0, 24}, {392, 398}})});
    // After three lines of 41 bytes, 11,877 bytes and a line feed are one
    // byte too many; the 29 chosen lines after it still fit.
    const auto early = with(plain, {{3, repeated("ä", 5'938) + "x"}});
    rows.push_back({"a chosen line that does not fit, then later ones that do", joined(early, "\n"),
                    picked(early, {{0, 2}, {4, 24}, {392, 399}})});
    return rows;
}

TEST(InvoiceExcerptTest, ChoosesWholeLinesWithinTheBudget) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string excerpt = InvoiceExcerpt::make(c.text, kBudget);
        EXPECT_EQ(excerpt, c.expected);
        EXPECT_LE(excerpt.size(), static_cast<std::size_t>(kBudget));
    }
}

TEST(InvoiceExcerptTest, ABudgetBelowZeroOrZeroKeepsOnlyWhatFits) {
    EXPECT_EQ(InvoiceExcerpt::make("", 0), "");
    EXPECT_EQ(InvoiceExcerpt::make("a", 0), "");
    EXPECT_EQ(InvoiceExcerpt::make("", -1), "");
    EXPECT_EQ(InvoiceExcerpt::make("a\nb", 2), "a\n");
}

// Random documents: mixed separators (CR LF among them), multi-byte and
// combining letters, keywords here and there, and budgets from tiny to
// larger than the text.
TEST(InvoiceExcerptTest, NeverExceedsTheBudgetAndKeepsDocumentOrder) {
    std::mt19937 random(20240305);
    const std::vector<std::string> separators = {"\n", "\r", "\r\n", "\u0085", "\u2028", "\u2029", "\v", "\f"};
    const std::vector<std::string> pieces = {"a", "Z",        " ",     "ä",    "€",    "\U0001F600", "e\u0301",
                                             "7", "Rechnung", "Total", "GmbH", "Inc.", "Empfänger"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t lineCount = std::uniform_int_distribution<std::size_t>(1, 120)(random);
        for (std::size_t line = 0; line < lineCount; ++line) {
            if (line > 0) text += separators[random() % separators.size()];
            const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 30)(random);
            for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        }
        const auto budget =
            std::uniform_int_distribution<std::int64_t>(0, static_cast<std::int64_t>(text.size()) + 8)(random);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", budget " << budget);

        const std::string excerpt = InvoiceExcerpt::make(text, budget);
        if (static_cast<std::int64_t>(text.size()) <= budget) {
            EXPECT_EQ(excerpt, text);
            continue;
        }
        ASSERT_LE(static_cast<std::int64_t>(excerpt.size()), budget);
        ASSERT_TRUE(excerpt.empty() || excerpt.back() == '\n');
        ASSERT_TRUE(support::isValidUTF8(excerpt));
        // Each excerpt line is a whole line of the text, later than the one
        // before it.
        const auto lines = support::splitLines(text);
        std::size_t next = 0;
        std::size_t begin = 0;
        while (begin < excerpt.size()) {
            const std::size_t end = excerpt.find('\n', begin);
            const std::string line = excerpt.substr(begin, end - begin);
            while (next < lines.size() && lines[next] != line) ++next;
            ASSERT_LT(next, lines.size()) << "not a line of the text, or out of order: " << line;
            ++next;
            begin = end + 1;
        }
    }
}

}  // namespace
}  // namespace document_workflow
