/*
 * Recognises one fixed form of highlight appearance and reads its size, colour and resource names.
 * appearanceTokens() cuts the Latin-1 text into tokens, and standardHighlight() then matches that
 * list position by position, reading numbers through cLocaleNumber(). Anything that departs from
 * the form gives no value instead of a partial result. The number reading uses a locale object of
 * its own, so the application's decimal separator has no influence.
 */
#include "media_compression/pdf_standard_appearance_template.hpp"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace media_compression::PDFStandardAppearance {
namespace {

// Whitespace among the Latin-1 characters, NUL not included.
bool isWhitespace(unsigned char character) {
    return (character >= 0x09 && character <= 0x0D) || character == 0x20 || character == 0x85 ||
           character == 0xA0;
}

// Brackets only: '/' and '%' are left out because appearanceTokens() handles them itself, as the
// start of a name and of a comment.
bool isDelimiter(unsigned char character) {
    switch (character) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
    }
}

// Upper-case letters of Latin-1 (ASCII, and À to Þ without ×) folded.
unsigned char folded(unsigned char character) {
    // In Latin-1 the two cases lie 0x20 apart: 0x41 becomes 0x61 here, and 0xC4 becomes 0xE4
    // below.
    if (character >= 'A' && character <= 'Z') return static_cast<unsigned char>(character + 0x20);
    if (character >= 0xC0 && character <= 0xDE && character != 0xD7) return static_cast<unsigned char>(character + 0x20);
    return character;
}

bool equalIgnoringCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index)
        if (folded(static_cast<unsigned char>(left[index])) != folded(static_cast<unsigned char>(right[index])))
            return false;
    return true;
}

locale_t cLocale() {
    // Made once and kept for the process: uselocale is never touched, so
    // the reading does not depend on what the application set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isName(const std::string& token) { return !token.empty() && token.front() == '/'; }

}  // namespace

// A '/' ends the token before it and starts a new one, so "/Cs1/GS0" gives two tokens. A bracket
// outside a comment refuses the whole text, since strings, arrays and dictionaries have no place
// in the form sought. Empty text gives an empty list.
std::optional<std::vector<std::string>> appearanceTokens(std::string_view latin1Text) {
    std::vector<std::string> tokens;
    std::string current;
    bool inComment = false;
    const auto finish = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is emptied before the next token is
        // built in it.
        current.clear();
    };
    for (const char byte : latin1Text) {
        const auto character = static_cast<unsigned char>(byte);
        // This test comes first so that brackets and slashes inside a comment are passed over. The
        // line end that closes the comment is dropped too.
        if (inComment) {
            if (character == '\n' || character == '\r') inComment = false;
            continue;
        }
        if (character == '%') {
            finish();
            inComment = true;
        } else if (isWhitespace(character)) {
            finish();
        } else if (isDelimiter(character)) {
            return std::nullopt;
        } else if (character == '/') {
            finish();
            current.push_back('/');
        } else {
            current += byte;
        }
    }
    finish();
    return tokens;
}

std::optional<double> cLocaleNumber(const std::string& token) {
    const locale_t locale = cLocale();
    if (token.empty() || locale == static_cast<locale_t>(nullptr)) return std::nullopt;
    // strtod skips leading whitespace, which would let a token with a blank in front pass as a
    // number.
    if (isWhitespace(static_cast<unsigned char>(token.front()))) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(token.c_str(), &end, locale);
    // The number must fill the token: "0.5" is read, while "0,5" stops at the comma and "12pt" at
    // the 'p', and both are refused.
    if (end != token.c_str() + token.size()) return std::nullopt;
    return value;
}

std::optional<Highlight> standardHighlight(const std::vector<std::string>& tokens) {
    // The shortest match has 10 tokens up to "n", one colour space pair and 13 more: 10 + 2 + 13 =
    // 25.
    if (tokens.size() < 25) return std::nullopt;
    const auto is = [&](std::size_t index, std::string_view expected) {
        return index < tokens.size() && tokens[index] == expected;
    };
    const auto number = [&](std::size_t index) -> std::optional<double> {
        if (index >= tokens.size()) return std::nullopt;
        return cLocaleNumber(tokens[index]);
    };
    if (!is(0, "q") || !is(1, "Q") || !is(2, "q") || !is(3, "0") || !is(4, "0")) return std::nullopt;
    const auto width = number(5);
    const auto height = number(6);
    if (!width || !height) return std::nullopt;
    if (!is(7, "re") || !is(8, "W") || !is(9, "n")) return std::nullopt;

    Highlight highlight;
    highlight.width = *width;
    highlight.height = *height;
    std::size_t k = 10;
    std::optional<std::string> firstSpace;
    // The colour space may be selected several times in a row if the names agree apart from letter
    // case; the last spelling is kept. After one pair k is 12, after two it is 14, and all later
    // positions count from k.
    while (k + 1 < tokens.size() && isName(tokens[k]) && tokens[k + 1] == "cs") {
        const std::string name = tokens[k].substr(1);
        if (!firstSpace) firstSpace = name;
        else if (!equalIgnoringCase(*firstSpace, name)) return std::nullopt;
        highlight.colorSpace = name;
        k += 2;
    }
    if (!firstSpace) return std::nullopt;
    for (std::size_t component = 0; component < 3; ++component) {
        const auto value = number(k + component);
        if (!value) return std::nullopt;
        highlight.color[component] = *value;
    }
    if (!is(k + 3, "sc") && !is(k + 3, "scn")) return std::nullopt;
    if (k + 4 >= tokens.size() || !isName(tokens[k + 4]) || !is(k + 5, "gs")) return std::nullopt;
    highlight.graphicsState = tokens[k + 4].substr(1);
    const auto x = number(k + 6);
    const auto y = number(k + 7);
    const auto fillWidth = number(k + 8);
    const auto fillHeight = number(k + 9);
    if (!x || !y || !fillWidth || !fillHeight) return std::nullopt;
    // The filled rectangle must equal the clip rectangle. These are compared as numbers, so "0.0"
    // is accepted here, while the clip's origin above must be the literal "0".
    if (*x != 0 || *y != 0 || *fillWidth != *width || *fillHeight != *height) return std::nullopt;
    if (!is(k + 10, "re") || !is(k + 11, "f*") || !is(k + 12, "Q")) return std::nullopt;
    // Nothing may follow the closing Q; with one colour space pair the list ends at exactly 25
    // tokens.
    if (tokens.size() != k + 13) return std::nullopt;
    return highlight;
}

}  // namespace media_compression::PDFStandardAppearance
