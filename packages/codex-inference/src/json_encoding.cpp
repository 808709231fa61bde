// Writing a JSONValue as compact JSON text, without recursion.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codex_inference/json_value.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace codex_inference {

namespace {

// Below 2^53 every integral double has an exact integer form.
constexpr double kLargestExactInteger = 9007199254740992.0;

// Covers the two things JSON text cannot carry: numbers that are not finite and strings that are
// not valid UTF-8.
[[noreturn]] void refuse() {
    throw support::cocoaError(support::CocoaCode::coderInvalidValue);
}

// Integral values below 2^53 are written without a fraction or exponent, so 3.0 becomes "3". Other
// finite values use the shortest text that reads back as the same double. Both forms fit well
// within the 32-byte buffer.
void writeNumber(std::string& out, double number) {
    if (!std::isfinite(number)) refuse();
    char digits[32];
    std::to_chars_result written;
    if (std::trunc(number) == number && std::fabs(number) < kLargestExactInteger) {
        // The integer cast below would drop the sign of a negative zero, so it is written by hand.
        if (number == 0 && std::signbit(number)) {
            out += "-0";
            return;
        }
        written = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(number));
    } else {
        written = std::to_chars(digits, digits + sizeof digits, number);
    }
    out.append(digits, written.ptr);
}

// Copies stretches of plain text in one piece and breaks them only at bytes that need an escape.
// Bytes of multi-byte characters are 0x80 or above and pass through unescaped.
void writeString(std::string& out, std::string_view text) {
    if (!support::isValidUTF8(text)) refuse();
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Only control characters, the quote and the backslash need escaping; everything else
        // extends the current plain stretch.
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.substr(plainFrom, i - plainFrom));
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
        // The next plain stretch starts after the escaped byte, so that byte is not copied a
        // second time.
        plainFrom = i + 1;
    }
    out.append(text.substr(plainFrom));
    out += '"';
}

// A container being written: how far its children have got.
struct OpenContainer {
    // Exactly one of array and object is set, and that choice tells the encoder which bracket and
    // which position to use. The pointers borrow from the value being encoded, which must stay
    // unchanged until the run ends.
    const JSONValue::Array* array = nullptr;
    std::size_t nextElement = 0;
    const JSONValue::Object* object = nullptr;
    JSONValue::Object::const_iterator nextMember;
};

class Encoder {
public:
    // Each round either writes one child of the innermost container or closes that container. A
    // scalar root leaves the stack empty, so the loop does not run at all.
    std::string run(const JSONValue& root) {
        open(root);
        while (!stack_.empty()) {
            OpenContainer& top = stack_.back();
            const JSONValue* child = nullptr;
            if (top.array) {
                if (top.nextElement == top.array->size()) {
                    close(']');
                    continue;
                }
                if (top.nextElement > 0) out_ += ',';
                // The position moves on before the child is opened, because top may no longer be
                // valid afterwards.
                child = &(*top.array)[top.nextElement++];
            } else {
                if (top.nextMember == top.object->end()) {
                    close('}');
                    continue;
                }
                if (top.nextMember != top.object->begin()) out_ += ',';
                writeString(out_, top.nextMember->first);
                out_ += ':';
                child = &top.nextMember->second;
                ++top.nextMember;
            }
            open(*child);  // may grow the stack: top is not used after this
        }
        return std::move(out_);
    }

private:
    // Scalars are written out in full here; a container gets only its opening bracket and a stack
    // entry, and the loop in run does the rest. Empty containers take the same path and are closed
    // in the next round.
    void open(const JSONValue& value) {
        switch (value.kind()) {
        case JSONValue::Kind::object:
            out_ += '{';
            stack_.push_back(OpenContainer{nullptr, 0, value.objectValue(), value.objectValue()->begin()});
            break;
        case JSONValue::Kind::array:
            out_ += '[';
            stack_.push_back(OpenContainer{value.arrayValue(), 0, nullptr, {}});
            break;
        case JSONValue::Kind::string:
            writeString(out_, *value.stringValue());
            break;
        case JSONValue::Kind::number:
            writeNumber(out_, *value.numberValue());
            break;
        case JSONValue::Kind::boolean:
            out_ += *value.boolValue() ? "true" : "false";
            break;
        case JSONValue::Kind::null:
            out_ += "null";
            break;
        }
    }

    void close(char bracket) {
        out_ += bracket;
        stack_.pop_back();
    }

    std::string out_;
    std::vector<OpenContainer> stack_;
};

}  // namespace

std::string encodeJSON(const JSONValue& value) {
    return Encoder().run(value);
}

}  // namespace codex_inference
