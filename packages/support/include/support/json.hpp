#pragma once
// Strict access to coded records. The coded forms are read back by other
// versions of the program, so a value of the wrong JSON type is an error,
// never a guess: a bool is no integer, an enum matches its raw value exactly,
// a null required key fails and unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/date.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace support {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 is replaced rather than thrown on.
std::string encodeJson(const Json& value);
// Appends a string value exactly as encodeJson codes it, without a Json
// value in between, for writers of long lists.
void appendJsonString(std::string& out, std::string_view text);
// Parses text; malformed input throws DecodingError, and so does nesting of
// arrays and objects deeper than kMaximumJsonDepth.
Json decodeJson(std::string_view text);

// Encoding and copying a value recurse once per level of nesting. A decoded
// value never nests deeper than this, so no stored or received document can
// make them run out of stack.
inline constexpr std::size_t kMaximumJsonDepth = 256;
// Without the depth limit, for a reader that only walks the value
// iteratively and never copies, compares or encodes it (a mail reply, whose
// unknown members may nest at will and are ignored). Destroying a value does
// not recurse.
Json decodeDeepJson(std::string_view text);

// Whether an optional key is present (absent and null are the same).
bool hasValue(const Json& object, std::string_view key);

const Json& requireObjectValue(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
std::int64_t requireInt(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
Date requireDate(const Json& object, std::string_view key);
FileURL requireURL(const Json& object, std::string_view key);
UUID requireUUID(const Json& object, std::string_view key);

std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
std::optional<Date> optionalDate(const Json& object, std::string_view key);
std::optional<FileURL> optionalURL(const Json& object, std::string_view key);
std::optional<UUID> optionalUUID(const Json& object, std::string_view key);

// Conversions of single values, used for array elements.
std::string stringValue(const Json& value, std::string_view context);
std::int64_t intValue(const Json& value, std::string_view context);
double doubleValue(const Json& value, std::string_view context);
FileURL urlValue(const Json& value, std::string_view context);
UUID uuidValue(const Json& value, std::string_view context);
const Json& arrayValue(const Json& value, std::string_view context);
void requireObject(const Json& value, std::string_view context);

// A floating-point field as the platform's coder wrote a Double: an integral
// value has no fraction ("725760000", not "725760000.0").
Json jsonNumber(double value);

// Encoders of the shared value types.
inline Json jsonValue(const Date& date) { return jsonNumber(date.secondsSinceReferenceDate); }
inline Json jsonValue(const FileURL& url) { return url.absoluteString(); }
inline Json jsonValue(const UUID& id) { return id.text(); }

// Enumerations coded by their raw text. The table lists every case once.
template <typename Enum>
struct EnumCase {
    Enum value;
    std::string_view raw;
};

template <typename Enum, std::size_t N>
std::string_view rawValue(Enum value, const EnumCase<Enum> (&table)[N]) {
    for (const auto& entry : table)
        if (entry.value == value) return entry.raw;
    throw cocoaError(CocoaCode::coderInvalidValue);
}

template <typename Enum, std::size_t N>
std::optional<Enum> enumFromRaw(std::string_view raw, const EnumCase<Enum> (&table)[N]) {
    for (const auto& entry : table)
        if (entry.raw == raw) return entry.value;
    return std::nullopt;
}

template <typename Enum, std::size_t N>
Enum requireEnum(const Json& object, std::string_view key, const EnumCase<Enum> (&table)[N]) {
    auto raw = requireString(object, key);
    if (auto value = enumFromRaw(raw, table)) return *value;
    throw DecodingError(DecodingError::Kind::corrupt,
                        std::string(key) + ": unknown raw value \"" + raw + "\"");
}

template <typename Enum, std::size_t N>
std::optional<Enum> optionalEnum(const Json& object, std::string_view key,
                                 const EnumCase<Enum> (&table)[N]) {
    if (!hasValue(object, key)) return std::nullopt;
    return requireEnum(object, key, table);
}

// Strict Base64 with padding.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace support
