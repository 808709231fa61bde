#include "support/json_scanner.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <unicode/utf8.h>

#include "support/unicode.hpp"

// What decodeJson accepts, and so what may pass here: RFC 8259 text with
// only space, tab, line feed and carriage return as whitespace; strings of
// well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) without raw control characters, whose \u escapes pair their
// surrogates. Everything else fails, and so does some of what decodeJson
// takes: a leading byte order mark, deeper nesting in a skipped value,
// numbers outside a double's range, the integer -0.

namespace support {

std::optional<char> shortJsonEscape(char letter) {
    switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
    }
}

namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at text[at] (whose first
// byte is not ASCII), or 0: ICU's reading, as everywhere else in support.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t next = at;
    UChar32 code = 0;
    U8_NEXT(bytes, next, text.size(), code);
    return code < 0 ? 0 : next - at;
}

}  // namespace

void JsonScanner::skipWhitespace() {
    while (at_ < text_.size() && isWhitespace(text_[at_])) ++at_;
}

bool JsonScanner::peek(char& next) {
    if (failed_) return false;
    skipWhitespace();
    if (at_ >= text_.size()) return fail();
    next = text_[at_];
    return true;
}

bool JsonScanner::consume(char expected) {
    char next = 0;
    if (!peek(next) || next != expected) return fail();
    ++at_;
    return true;
}

bool JsonScanner::open(char opening) {
    if (!consume(opening)) return false;
    justOpened_ = true;
    return true;
}

bool JsonScanner::beginObject() { return open('{'); }

bool JsonScanner::nextEntry(char close, bool& ended) {
    const bool first = justOpened_;
    justOpened_ = false;
    char next = 0;
    if (!peek(next)) return false;
    ended = next == close;
    if (ended) {
        ++at_;
        return true;
    }
    return first || consume(',');
}

bool JsonScanner::nextKey(std::string_view& key, bool& ended) {
    if (!nextEntry('}', ended)) return false;
    return ended || (stringView(key) && consume(':'));
}

bool JsonScanner::beginArray() { return open('['); }

bool JsonScanner::nextElement(bool& ended) { return nextEntry(']', ended); }

bool JsonScanner::literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail();
    at_ += word.size();
    return true;
}

bool JsonScanner::skipNull() {
    char next = 0;
    if (!peek(next) || next != 'n') return false;
    return literal("null");
}

bool JsonScanner::boolean(bool& value) {
    char next = 0;
    if (!peek(next)) return false;
    if (next == 't') {
        value = true;
        return literal("true");
    }
    if (next == 'f') {
        value = false;
        return literal("false");
    }
    return fail();
}

bool JsonScanner::string(std::string& value) {
    std::string_view view;
    if (!stringView(view)) return false;
    value.assign(view);
    return true;
}

// A view of the text when the string holds no escape, else of decoded_.
bool JsonScanner::stringView(std::string_view& value) {
    if (!consume('"')) return false;
    const std::size_t start = at_;
    // The plain run up to the first escape is kept as a view; only a string
    // with escapes is copied.
    while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            value = text_.substr(start, at_ - start);
            ++at_;
            return true;
        }
        if (c == '\\') break;
        if (c < 0x20) return fail();
        if (c < 0x80) {
            ++at_;
            continue;
        }
        const std::size_t length = utf8Length(text_, at_);
        if (length == 0) return fail();
        at_ += length;
    }
    if (at_ >= text_.size()) return fail();
    decoded_.assign(text_.substr(start, at_ - start));
    if (!escaped(decoded_)) return false;
    value = decoded_;
    return true;
}

// From a backslash inside a string to its closing quote, appending the
// decoded text.
bool JsonScanner::escaped(std::string& out) {
    while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c < 0x20) return fail();
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text_, at_);
            if (length == 0) return fail();
            out.append(text_.substr(at_, length));
            at_ += length;
            continue;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            ++at_;
            continue;
        }
        if (++at_ >= text_.size()) return fail();
        const char kind = text_[at_++];
        if (const auto escaped = shortJsonEscape(kind)) {
            out += *escaped;
            continue;
        }
        if (kind != 'u') return fail();
        const auto unit = [&](std::uint32_t& value) {
            if (at_ + 4 > text_.size()) return false;
            value = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const int digit = hexValue(text_[at_ + i]);
                if (digit < 0) return false;
                value = value * 16 + static_cast<std::uint32_t>(digit);
            }
            at_ += 4;
            return true;
        };
        std::uint32_t code = 0;
        if (!unit(code)) return fail();
        if (code >= 0xDC00 && code <= 0xDFFF) return fail();
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return fail();
            at_ += 2;
            if (!unit(low) || low < 0xDC00 || low > 0xDFFF) return fail();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        const char32_t character = code;
        out += utf8(std::u32string_view(&character, 1));
    }
    return fail();
}

bool JsonScanner::numberToken(std::string_view& token, bool& integral) {
    char next = 0;
    if (!peek(next)) return false;
    const std::size_t start = at_;
    const auto digits = [&] {
        const std::size_t from = at_;
        while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
        return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
        ++at_;
    } else if (!digits()) {
        return fail();
    }
    integral = true;
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        integral = false;
        if (!digits()) return fail();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        integral = false;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
        if (!digits()) return fail();
    }
    token = text_.substr(start, at_ - start);
    return true;
}

bool JsonScanner::integer(std::int64_t& value) {
    std::string_view token;
    bool integral = false;
    if (!numberToken(token, integral)) return false;
    if (!integral) return fail();
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) return fail();
    return true;
}

bool JsonScanner::number(double& value) {
    std::string_view token;
    bool integral = false;
    if (!numberToken(token, integral)) return false;
    // Correctly rounded, as the decoder's strtod and its conversion of an
    // integer are; out of range is left to the decoder.
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) return fail();
    // The decoder reads "-0" as the integer 0, which has no sign, and its
    // double is +0; the double read here keeps the sign.
    if (integral && value == 0 && std::signbit(value)) return fail();
    return true;
}

bool JsonScanner::skipValue() { return skipValue(1); }

bool JsonScanner::skipValue(std::size_t depth) {
    char next = 0;
    if (!peek(next)) return false;
    switch (next) {
    case '"': {
        std::string_view ignored;
        return stringView(ignored);
    }
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    case '{': {
        if (depth > kSkippedDepth) return fail();
        if (!beginObject()) return false;
        for (;;) {
            std::string_view key;
            bool ended = false;
            if (!nextKey(key, ended)) return false;
            if (ended) return true;
            if (!skipValue(depth + 1)) return false;
        }
    }
    case '[': {
        if (depth > kSkippedDepth) return fail();
        if (!beginArray()) return false;
        for (;;) {
            bool ended = false;
            if (!nextElement(ended)) return false;
            if (ended) return true;
            if (!skipValue(depth + 1)) return false;
        }
    }
    default: {
        double ignored = 0;
        return number(ignored);
    }
    }
}

bool JsonScanner::atEnd() {
    if (failed_) return false;
    skipWhitespace();
    return at_ == text_.size() || fail();
}

}  // namespace support
