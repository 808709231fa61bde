// Reading one JSON value into a JSONValue, without recursion: open
// containers wait on a stack of their own, so the depth of the input costs
// heap, never stack.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex_inference/json_value.hpp"
#include "support/error.hpp"
#include "support/json_scanner.hpp"
#include "support/unicode.hpp"

namespace codex_inference {

namespace {

[[noreturn]] void corrupt(const char* why) {
    throw support::DecodingError(support::DecodingError::Kind::corrupt, why);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An array or object whose closing bracket has not come yet.
struct OpenContainer {
    JSONValue value;
    std::string pendingName;  // of an object: the name of the member being read
};

class Decoder {
public:
    explicit Decoder(std::string_view text) : text_(text) {}

    JSONValue run() {
        skipWhiteSpace();
        JSONValue value;
        for (;;) {
            if (!openValue(value)) continue;  // a container opened: read its first child
            // value is complete: hand it to its container, closing every
            // container that ends right after it.
            for (;;) {
                if (stack_.empty()) {
                    skipWhiteSpace();
                    if (position_ != text_.size()) corrupt("text after the value");
                    return value;
                }
                OpenContainer& top = stack_.back();
                if (auto* array = top.value.arrayValue()) {
                    array->push_back(std::move(value));
                } else {
                    top.value.objectValue()->insert_or_assign(std::move(top.pendingName), std::move(value));
                }
                skipWhiteSpace();
                const char separator = next();
                if (separator == ',') {
                    skipWhiteSpace();
                    if (top.value.objectValue()) top.pendingName = memberName();
                    break;
                }
                if (separator != (top.value.arrayValue() ? ']' : '}')) corrupt("expected a comma or a closing bracket");
                value = std::move(top.value);
                stack_.pop_back();
            }
        }
    }

private:
    // Reads a value at the current position. A scalar or an empty container
    // lands in value (true); a non-empty container is pushed, its first
    // child next (false).
    bool openValue(JSONValue& value) {
        const char c = next();
        if (c == '{' || c == '[') {
            skipWhiteSpace();
            const bool isObject = c == '{';
            if (peek() == (isObject ? '}' : ']')) {
                ++position_;
                value = isObject ? JSONValue(JSONValue::Object()) : JSONValue(JSONValue::Array());
                return true;
            }
            stack_.push_back(OpenContainer{isObject ? JSONValue(JSONValue::Object()) : JSONValue(JSONValue::Array()), {}});
            if (isObject) stack_.back().pendingName = memberName();
            return false;
        }
        if (c == '"') {
            value = string();
        } else if (c == '-' || isDigit(c)) {
            --position_;
            value = number();
        } else if (c == 't') {
            literal("rue");
            value = true;
        } else if (c == 'f') {
            literal("alse");
            value = false;
        } else if (c == 'n') {
            literal("ull");
            value = nullptr;
        } else {
            corrupt("expected a value");
        }
        return true;
    }

    // A member's name, its colon and the whitespace before its value.
    std::string memberName() {
        if (next() != '"') corrupt("expected a member name");
        std::string name = string();
        skipWhiteSpace();
        if (next() != ':') corrupt("expected a colon");
        skipWhiteSpace();
        return name;
    }

    // The rest of a string whose opening quote has been read.
    std::string string() {
        std::string out;
        bool hasNonASCII = false;
        for (;;) {
            const std::size_t runStart = position_;
            while (position_ < text_.size()) {
                const auto byte = static_cast<unsigned char>(text_[position_]);
                if (byte == '"' || byte == '\\' || byte < 0x20) break;
                hasNonASCII = hasNonASCII || byte >= 0x80;
                ++position_;
            }
            out.append(text_.substr(runStart, position_ - runStart));
            const char c = next();
            if (c == '"') break;
            if (c != '\\') corrupt("control character or end of text in a string");
            escape(out);
        }
        // Escapes only ever add well-formed UTF-8, so raw bytes are the
        // only thing to check.
        if (hasNonASCII && !support::isValidUTF8(out)) corrupt("invalid UTF-8");
        return out;
    }

    void escape(std::string& out) {
        const char letter = next();
        if (const auto escaped = support::shortJsonEscape(letter)) {
            out += *escaped;
            return;
        }
        if (letter != 'u') corrupt("unknown escape");
        char32_t c = codeUnit();
        if (c >= 0xDC00 && c <= 0xDFFF) corrupt("lone low surrogate");
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (next() != '\\' || next() != 'u') corrupt("lone high surrogate");
            const char32_t low = codeUnit();
            if (low < 0xDC00 || low > 0xDFFF) corrupt("lone high surrogate");
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        out += support::utf8(std::u32string_view(&c, 1));
    }

    char32_t codeUnit() {
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(next());
            if (digit < 0) corrupt("bad \\u escape");
            unit = unit * 16 + static_cast<char32_t>(digit);
        }
        return unit;
    }

    JSONValue number() {
        const std::size_t start = position_;
        if (peek() == '-') ++position_;
        if (peek() == '0') {
            ++position_;
        } else if (isDigit(peek())) {
            while (isDigit(peek())) ++position_;
        } else {
            corrupt("bad number");
        }
        if (peek() == '.') {
            ++position_;
            if (!isDigit(peek())) corrupt("bad fraction");
            while (isDigit(peek())) ++position_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++position_;
            if (peek() == '+' || peek() == '-') ++position_;
            if (!isDigit(peek())) corrupt("bad exponent");
            while (isDigit(peek())) ++position_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + position_;
        double number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        // The grammar above is a subset of what from_chars reads, so only a
        // value a double cannot hold fails here.
        if (error != std::errc() || end != last) corrupt("number out of range");
        return number;
    }

    void literal(std::string_view rest) {
        if (text_.substr(position_, rest.size()) != rest) corrupt("bad literal");
        position_ += rest.size();
    }

    void skipWhiteSpace() {
        while (position_ < text_.size()) {
            const char c = text_[position_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++position_;
        }
    }

    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

    // The next byte; the end of the text is always an error where a byte
    // is still needed.
    char next() {
        if (position_ >= text_.size()) corrupt("unexpected end of text");
        return text_[position_++];
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::vector<OpenContainer> stack_;
};

}  // namespace

JSONValue decodeJSON(std::string_view text) {
    return Decoder(text).run();
}

}  // namespace codex_inference
