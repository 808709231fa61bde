#include "support/json.hpp"

#include <cmath>
#include <limits>

namespace support {
namespace {

[[noreturn]] void corrupt(std::string_view context, std::string_view what) {
    throw DecodingError(DecodingError::Kind::corrupt, std::string(context) + ": " + std::string(what));
}

// Counts the nesting of arrays and objects outside strings. The parser
// accepts only well-formed text, in which these brackets are exactly the
// containers, so a count that is wrong for malformed text never matters.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string encodeJson(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json decodeJson(std::string_view text) {
    // Checked before parsing: the parser itself does not recurse, but every
    // later copy, comparison and encoding of the value would.
    if (nestsDeeperThan(text, kMaximumJsonDepth)) corrupt("JSON", "nested too deeply");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(DecodingError::Kind::corrupt, error.what());
    }
}

Json jsonNumber(double value) {
    // Within 2^53 every integral double converts exactly.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return static_cast<std::int64_t>(value);
    return value;
}

bool hasValue(const Json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

void requireObject(const Json& value, std::string_view context) {
    if (!value.is_object()) corrupt(context, "expected an object");
}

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
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                corrupt(context, "integer out of range");
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // -2^63 is exact; 2^63 is the first value out of range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        corrupt(context, "expected an integer");
    }
    corrupt(context, "expected an integer");
}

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
int base64Index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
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
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = base64Index(text[i]);
        int b = base64Index(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        bool pad3 = text[i + 2] == '=';
        bool pad4 = text[i + 3] == '=';
        if ((pad3 || pad4) && !last) return std::nullopt;
        if (pad3 && !pad4) return std::nullopt;
        int c = pad3 ? 0 : base64Index(text[i + 2]);
        int d = pad4 ? 0 : base64Index(text[i + 3]);
        if (c < 0 || d < 0) return std::nullopt;
        unsigned n = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12) |
                     (static_cast<unsigned>(c) << 6) | static_cast<unsigned>(d);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (!pad3) out += static_cast<char>((n >> 8) & 0xFF);
        if (!pad4) out += static_cast<char>(n & 0xFF);
        // Non-canonical trailing bits are refused: one text per byte string.
        if (pad3 && (b & 0x0F) != 0) return std::nullopt;
        if (!pad3 && pad4 && (c & 0x03) != 0) return std::nullopt;
    }
    return out;
}

}  // namespace support
