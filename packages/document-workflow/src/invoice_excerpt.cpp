#include "document_workflow/invoice_excerpt.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow::InvoiceExcerpt {

namespace {

constexpr std::size_t kHeadLines = 25;
constexpr std::size_t kTailLines = 8;
// Around a keyword line: the line before it and the two after it.
constexpr std::size_t kLinesBeforeKeyword = 1;
constexpr std::size_t kLinesAfterKeyword = 2;

// Matched anywhere in a line, in any letter case ("Gesamtbetrag",
// "Subtotal" and "EMPFÄNGER" count). Each line is searched on its own, so
// that one enormous line can exhaust only its own share of the regex
// engine's work limit.
bool isKeywordLine(std::string_view line) {
    static const support::Regex keyword(
        R"((?i)invoice|rechnung|credit|gutschrift|total|gesamt|date|datum|bill(?:ed)? to|empfänger|tax|vat|)"
        R"(steuer|gmbh|limited|inc\b|llc\b|pbc\b)");
    return keyword.contains(line);
}

void choose(std::vector<bool>& chosen, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last && i < chosen.size(); ++i) chosen[i] = true;
}

}  // namespace

std::string make(std::string_view text, std::int64_t byteLimit) {
    if (byteLimit >= 0 && text.size() <= static_cast<std::uint64_t>(byteLimit)) return std::string(text);

    // Every newline code point separates on its own: CR LF leaves an empty
    // line between its two halves, and such lines count and cost like any.
    const std::vector<std::string> lines = support::splitLines(text);
    const std::size_t count = lines.size();
    std::vector<bool> chosen(count, false);
    choose(chosen, 0, std::min(count, kHeadLines) - 1);
    choose(chosen, count - std::min(count, kTailLines), count - 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (!isKeywordLine(lines[i])) continue;
        choose(chosen, i - std::min(i, kLinesBeforeKeyword), std::min(i + kLinesAfterKeyword, count - 1));
    }

    // A line that does not fit is left out whole; a later, shorter one may
    // still fit.
    std::string excerpt;
    for (std::size_t i = 0; i < count; ++i) {
        if (!chosen[i]) continue;
        const std::size_t pieceSize = lines[i].size() + 1;
        if (static_cast<std::int64_t>(excerpt.size() + pieceSize) > byteLimit) continue;
        excerpt += lines[i];
        excerpt += '\n';
    }
    return excerpt;
}

}  // namespace document_workflow::InvoiceExcerpt
