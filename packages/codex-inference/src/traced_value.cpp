#include "traced_value.hpp"

#include <string>
#include <vector>

#include "support/unicode.hpp"

namespace codex_inference {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Separator {
    std::string_view bytes;
    // A space groups only with a digit on either side, and only digits
    // that are not the decimals of an amount before it; a full stop, comma
    // or apostrophe needs a digit only on the side away from the value.
    bool joinsDigitsOnly;
};

// Grouping and decimal separators of the amounts an invoice writes, as
// UTF-8. Canonical decomposition leaves every one of them as it is.
constexpr Separator kSeparators[] = {
    {".", false},
    {",", false},
    {"'", false},
    {"\xE2\x80\x99", false},  // U+2019, the apostrophe Swiss invoices group with
    {"\xC2\xA0", true},        // U+00A0 no-break space
    {"\xE2\x80\xAF", true},    // U+202F narrow no-break space
    {"\xE2\x80\x89", true},    // U+2009 thin space
};

// The digits that end text[0, at) follow a decimal comma or point with a
// digit before it: they are the decimals of an amount ("15,97" in
// "15,97 100,00"), which no space groups with the digits after it.
bool decimalsEndAt(std::string_view text, std::size_t at) {
    std::size_t first = at;
    while (first > 0 && isDigit(text[first - 1])) --first;
    if (first == at || first < 2) return false;
    return (text[first - 1] == ',' || text[first - 1] == '.') && isDigit(text[first - 2]);
}

// A separator ends text[0, at), joined to a digit before it and, where it
// groups only between digits, to the digit at `at`.
bool joinedSeparatorBefore(std::string_view text, std::size_t at) {
    for (const auto& separator : kSeparators) {
        const std::size_t size = separator.bytes.size();
        if (at <= size || text.substr(at - size, size) != separator.bytes) continue;
        if (!isDigit(text[at - size - 1])) continue;
        if (separator.joinsDigitsOnly &&
            (!(at < text.size() && isDigit(text[at])) || decimalsEndAt(text, at - size)))
            continue;
        return true;
    }
    return false;
}

// A separator begins at `at`, joined to a digit after it and, where it
// groups only between digits, to the digit before `at`.
bool joinedSeparatorAfter(std::string_view text, std::size_t at) {
    for (const auto& separator : kSeparators) {
        const std::size_t size = separator.bytes.size();
        if (at + size >= text.size() || text.substr(at, size) != separator.bytes) continue;
        if (!isDigit(text[at + size])) continue;
        if (separator.joinsDigitsOnly && (!(at > 0 && isDigit(text[at - 1])) || decimalsEndAt(text, at))) continue;
        return true;
    }
    return false;
}

// "1 234,50": a plain blank between a group of one to three digits and a
// group of exactly three that runs into the decimal comma or point, as
// DIN 5008 groups. A blank before any other digits ("Pos 7 12,00"), or
// after the decimals of an amount ("15,97 100,00", a row of amounts),
// parts two numbers.
bool groupedByBlankBefore(std::string_view text, std::size_t at) {
    if (at < 2 || text[at - 1] != ' ') return false;
    std::size_t groupBefore = 0;
    while (groupBefore < at - 1 && isDigit(text[at - 2 - groupBefore])) ++groupBefore;
    if (groupBefore < 1 || groupBefore > 3 || decimalsEndAt(text, at - 1)) return false;
    constexpr std::size_t kGroup = 3;
    for (std::size_t i = 0; i < kGroup; ++i)
        if (at + i >= text.size() || !isDigit(text[at + i])) return false;
    return at + kGroup < text.size() && (text[at + kGroup] == ',' || text[at + kGroup] == '.');
}

std::vector<std::size_t> occurrences(std::string_view haystack, std::string_view needle) {
    std::vector<std::size_t> found;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        found.push_back(at);
    return found;
}

// The bytes around text[begin, end) continue no number. Digits and
// separators are untouched by canonical decomposition, so the test works
// on the decomposed text as well as on the text.
bool boundedAt(std::string_view text, std::size_t begin, std::size_t end, std::string_view value, TracedKind kind) {
    const bool checkBefore = kind == TracedKind::amount || isDigit(value.front());
    const bool checkAfter = kind == TracedKind::amount || isDigit(value.back());
    if (checkBefore && begin > 0) {
        if (isDigit(text[begin - 1])) return false;
        if (kind == TracedKind::amount && (joinedSeparatorBefore(text, begin) || groupedByBlankBefore(text, begin)))
            return false;
    }
    if (checkAfter && end < text.size()) {
        if (isDigit(text[end])) return false;
        if (kind == TracedKind::amount && joinedSeparatorAfter(text, end)) return false;
    }
    return true;
}

}  // namespace

bool standsAtDigitBoundaries(std::string_view text, std::string_view evidence, std::string_view value,
                             TracedKind kind) {
    if (value.empty()) return true;
    // Canonically equivalent texts have one decomposed form; offsets are
    // taken there.
    const std::string decomposedText = support::nfd(text);
    const std::string decomposedEvidence = support::nfd(evidence);
    const std::string decomposedValue = support::nfd(value);
    const auto inEvidence = occurrences(decomposedEvidence, decomposedValue);
    for (const std::size_t evidenceAt : occurrences(decomposedText, decomposedEvidence)) {
        for (const std::size_t valueAt : inEvidence) {
            const std::size_t begin = evidenceAt + valueAt;
            if (boundedAt(decomposedText, begin, begin + decomposedValue.size(), decomposedValue, kind)) return true;
        }
    }
    return false;
}

}  // namespace codex_inference
