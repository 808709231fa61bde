#include "traced_value.hpp"

#include <string>
#include <vector>

#include "support/unicode.hpp"

namespace codex_inference {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Grouping and decimal separators of the amounts an invoice writes.
bool isSeparator(char c) { return c == '.' || c == ',' || c == '\''; }

std::vector<std::size_t> occurrences(std::string_view haystack, std::string_view needle) {
    std::vector<std::size_t> found;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        found.push_back(at);
    return found;
}

// The bytes around text[begin, end) continue no number. Digits and
// separators are ASCII and untouched by decomposition, so the test works
// on the decomposed text as well as on the text.
bool boundedAt(std::string_view text, std::size_t begin, std::size_t end, std::string_view value, TracedKind kind) {
    const bool checkBefore = kind == TracedKind::amount || isDigit(value.front());
    const bool checkAfter = kind == TracedKind::amount || isDigit(value.back());
    if (checkBefore && begin > 0) {
        const char before = text[begin - 1];
        if (isDigit(before)) return false;
        if (kind == TracedKind::amount && isSeparator(before) && begin > 1 && isDigit(text[begin - 2])) return false;
    }
    if (checkAfter && end < text.size()) {
        const char after = text[end];
        if (isDigit(after)) return false;
        if (kind == TracedKind::amount && isSeparator(after) && end + 1 < text.size() && isDigit(text[end + 1]))
            return false;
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
