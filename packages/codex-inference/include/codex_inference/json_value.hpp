#pragma once
// The one value type in which the AI client holds what it exchanges with the
// agent: messages, parameters, results, the output schema and configuration
// overrides. Object members carry no order. A value can nest to any depth:
// copying, comparing, coding and destroying it never recurse, so a hostile
// nesting depth cannot exhaust the stack of the thread that handles it.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace codex_inference {

class JSONValue {
public:
    // In the order of the alternatives below.
    enum class Kind { object, array, string, number, boolean, null };
    using Object = std::map<std::string, JSONValue, std::less<>>;
    using Array = std::vector<JSONValue>;

    JSONValue() noexcept : storage_(nullptr) {}
    JSONValue(std::nullptr_t) noexcept : storage_(nullptr) {}
    JSONValue(bool value) noexcept : storage_(value) {}
    // Every JSON number is a 64-bit floating-point number; an int converts
    // exactly.
    JSONValue(int value) noexcept : storage_(std::in_place_type<double>, value) {}
    JSONValue(double value) noexcept : storage_(value) {}
    JSONValue(const char* text) : storage_(std::string(text)) {}
    JSONValue(std::string_view text) : storage_(std::string(text)) {}
    JSONValue(std::string text) noexcept : storage_(std::move(text)) {}
    JSONValue(Array elements) noexcept : storage_(std::move(elements)) {}
    JSONValue(Object members) noexcept : storage_(std::move(members)) {}

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept;
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue();

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // The payload when the value is of that kind, else nothing.
    const Object* objectValue() const noexcept { return std::get_if<Object>(&storage_); }
    Object* objectValue() noexcept { return std::get_if<Object>(&storage_); }
    const Array* arrayValue() const noexcept { return std::get_if<Array>(&storage_); }
    Array* arrayValue() noexcept { return std::get_if<Array>(&storage_); }
    const std::string* stringValue() const noexcept { return std::get_if<std::string>(&storage_); }
    std::optional<double> numberValue() const noexcept;
    std::optional<bool> boolValue() const noexcept;
    // The member of an object with that name; nothing for another kind.
    const JSONValue* member(std::string_view name) const noexcept;

    // Structural: same kind and equal payloads; objects equal when they have
    // the same names with equal values, numbers by floating-point equality.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    std::variant<Object, Array, std::string, double, bool, std::nullptr_t> storage_;
};

// Compact JSON text of one value: no whitespace between tokens, members by
// name. An integral number below 2^53 in magnitude is written without a
// fraction ("1", not "1.0"); others in the shortest form that reads back
// exactly. Strings are written as raw UTF-8 with only the quote, the
// backslash and control characters escaped ("/" stays as it is). NaN, an
// infinity or a string that is not UTF-8 throws support::Error with
// CocoaCode::coderInvalidValue.
std::string encodeJSON(const JSONValue& value);

// Reads one JSON value (RFC 8259; any value at the top level, whitespace
// around it allowed). Invalid UTF-8, a lone surrogate escape, a number
// beyond the range of a double, or any text beside the value throws
// support::DecodingError. A name given twice keeps its last value.
JSONValue decodeJSON(std::string_view text);

}  // namespace codex_inference
