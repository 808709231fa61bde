/*
 * Writes JSON text, reads typed values out of parsed Json and converts bytes to and from base64.
 * The require readers fetch a member through requireObjectValue and hand it to the matching value
 * reader with the key as context, so an error names the member at fault. The optional readers ask
 * hasValue first: an absent or null member gives nullopt, while one of the wrong type still
 * throws. A mismatch of type is a DecodingError, but malformed base64 is only an empty optional.
 */
#include "support/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace support {
namespace {

[[noreturn]] void corrupt(std::string_view context, std::string_view what) {
    throw DecodingError(DecodingError::Kind::corrupt, std::string(context) + ": " + std::string(what));
}

}  // namespace

// An indent of -1 keeps the text on one line. Bytes that are not UTF-8 come out as U+FFFD; the
// library's default handler would throw on them.
std::string encodeJson(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void appendJsonString(std::string& out, std::string_view text) {
    // Printable ASCII other than the quote and the backslash stands as it
    // is; anything else takes the library's own coding.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they
        // exceed 0x7E), so non-ASCII text takes the library's path.
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
        out += encodeJson(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// decodeJson is in json_decoding.cpp.

Json jsonNumber(double value) {
    // Within 2^53 every integral double converts exactly.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return static_cast<std::int64_t>(value);
    // Fractions, non-finite values and magnitudes from 2^53 up stay doubles. An integral one has
    // become an integer above, so 2.0 is written as 2, and -0.0 loses its sign.
    return value;
}

// A value that is no object counts as having no members, so the optional readers give nullopt for
// it and do not throw.
bool hasValue(const Json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

void requireObject(const Json& value, std::string_view context) {
    if (!value.is_object()) corrupt(context, "expected an object");
}

// The reference points into the object, which must outlive it. A null member is reported as
// missing, just like an absent one.
const Json& requireObjectValue(const Json& object, std::string_view key) {
    requireObject(object, "record");
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw DecodingError(DecodingError::Kind::missing, std::string(key));
    return *it;
}

std::string stringValue(const Json& value, std::string_view context) {
    if (!value.is_string()) corrupt(context, "expected a string");
    return value.get<std::string>();
}

std::int64_t intValue(const Json& value, std::string_view context) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            // is_number_integer also holds for unsigned numbers, and those above
            // 9223372036854775807 would turn negative in the cast below.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                corrupt(context, "integer out of range");
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // A float with an integral value is taken as an integer: 3.0 and 1e3 read as 3 and 1000,
        // while 1.5 is refused. The range must be checked before the cast, which is undefined for
        // values that don't fit.
        double d = value.get<double>();
        // -2^63 is exact; 2^63 is the first value out of range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        corrupt(context, "expected an integer");
    }
    corrupt(context, "expected an integer");
}

// Integers are accepted too; those beyond 2^53 may be rounded.
double doubleValue(const Json& value, std::string_view context) {
    if (!value.is_number()) corrupt(context, "expected a number");
    return value.get<double>();
}

FileURL urlValue(const Json& value, std::string_view context) {
    return FileURL::parse(stringValue(value, context));
}

UUID uuidValue(const Json& value, std::string_view context) {
    auto parsed = UUID::parse(stringValue(value, context));
    if (!parsed) corrupt(context, "invalid UUID");
    return *parsed;
}

// Hands back the same reference after the check, without copying the elements.
const Json& arrayValue(const Json& value, std::string_view context) {
    if (!value.is_array()) corrupt(context, "expected an array");
    return value;
}

std::string requireString(const Json& o, std::string_view k) { return stringValue(requireObjectValue(o, k), k); }
std::int64_t requireInt(const Json& o, std::string_view k) { return intValue(requireObjectValue(o, k), k); }
double requireDouble(const Json& o, std::string_view k) { return doubleValue(requireObjectValue(o, k), k); }
bool requireBool(const Json& o, std::string_view k) {
    const Json& v = requireObjectValue(o, k);
    if (!v.is_boolean()) corrupt(k, "expected a bool");
    return v.get<bool>();
}
Date requireDate(const Json& o, std::string_view k) { return Date{requireDouble(o, k)}; }
FileURL requireURL(const Json& o, std::string_view k) { return urlValue(requireObjectValue(o, k), k); }
UUID requireUUID(const Json& o, std::string_view k) { return uuidValue(requireObjectValue(o, k), k); }

std::optional<std::string> optionalString(const Json& o, std::string_view k) {
    if (!hasValue(o, k)) return std::nullopt;
    return requireString(o, k);
}
std::optional<std::int64_t> optionalInt(const Json& o, std::string_view k) {
    if (!hasValue(o, k)) return std::nullopt;
    return requireInt(o, k);
}
std::optional<double> optionalDouble(const Json& o, std::string_view k) {
    if (!hasValue(o, k)) return std::nullopt;
    return requireDouble(o, k);
}
std::optional<bool> optionalBool(const Json& o, std::string_view k) {
    if (!hasValue(o, k)) return std::nullopt;
    return requireBool(o, k);
}
std::optional<Date> optionalDate(const Json& o, std::string_view k) {
    if (!hasValue(o, k)) return std::nullopt;
    return requireDate(o, k);
}
std::optional<FileURL> optionalURL(const Json& o, std::string_view k) {
    if (!hasValue(o, k)) return std::nullopt;
    return requireURL(o, k);
}
std::optional<UUID> optionalUUID(const Json& o, std::string_view k) {
    if (!hasValue(o, k)) return std::nullopt;
    return requireUUID(o, k);
}

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // The exact final length, counting a partial group as a whole one: 4 bytes give (4 + 2) / 3 *
    // 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5, 46
    // and gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    // One byte left fills two characters, the second padded with four zero bits: "M" gives 19 and
    // 16, so "TQ==".
    if (i + 1 == bytes.size()) {
        auto n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    // "=" is outside the table, so padding anywhere but in the last group
    // fails like any other foreign character.
    static constexpr auto kValues = [] {
        std::array<std::uint8_t, 256> values{};
        // 0xFF marks a character outside the alphabet; real values stay below 64, so bit 0x80
        // tells them apart.
        values.fill(0xFF);
        for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
        return values;
    }();
    // The text holds at least four characters here, so looking at the last two is within bounds.
    const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(text.size() / 4 * 3 - padding, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* written = reinterpret_cast<unsigned char*>(out.data());
    // A padded last group is left for the code after the loop, which finds it where the pointers
    // stopped.
    const std::size_t fullGroups = text.size() / 4 - (padding != 0 ? 1 : 0);
    for (std::size_t group = 0; group < fullGroups; ++group, in += 4, written += 3) {
        const unsigned a = kValues[in[0]], b = kValues[in[1]], c = kValues[in[2]], d = kValues[in[3]];
        // One test covers the whole group: the OR has bit 0x80 set if any of the four is foreign.
        if (((a | b | c | d) & 0x80) != 0) return std::nullopt;
        const unsigned n = (a << 18) | (b << 12) | (c << 6) | d;
        written[0] = static_cast<unsigned char>(n >> 16);
        written[1] = static_cast<unsigned char>(n >> 8);
        written[2] = static_cast<unsigned char>(n);
    }
    if (padding == 0) return out;
    const unsigned a = kValues[in[0]], b = kValues[in[1]];
    const unsigned c = padding == 1 ? kValues[in[2]] : 0;
    if (((a | b | c) & 0x80) != 0) return std::nullopt;
    // Non-canonical trailing bits are refused: one text per byte string.
    if (padding == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return std::nullopt;
    // "TQ==" has a = 19 and b = 16, giving 76 | 1 = 77, "M". "TR==" has b = 17, whose leftover low
    // bits are not zero, and was refused above.
    written[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    if (padding == 1) written[1] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
    return out;
}

}  // namespace support
