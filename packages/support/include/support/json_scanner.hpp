#pragma once
// A forward reader over JSON text, for a decoder that reads a known record
// straight into its fields instead of building a Json tree first (reading
// thousands of stored records at once is dominated by the tree).
//
// It accepts a part of what decodeJson accepts and never more: every call
// returns false where the text leaves that part (a repeated key is the
// caller's to notice) or is no JSON at all, and the reader stays failed.
// A decoder that meets false gives up and decodes with decodeJson, which
// then gives the value or the error, so the two ways never disagree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The character a JSON escape of one letter stands for (backslash-n and the
// like); none for 'u' and for letters JSON has no escape for.
std::optional<char> shortJsonEscape(char letter);

class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // '{' of an object.
    bool beginObject();
    // The next member's key, or false with `ended` set at the object's '}'.
    // The view lasts until the next call.
    bool nextKey(std::string_view& key, bool& ended);

    // '[' of an array; then nextElement before each element, false with
    // `ended` set at ']'.
    bool beginArray();
    bool nextElement(bool& ended);

    // null, consumed; false (without failing) when the value is not null.
    bool skipNull();
    bool string(std::string& value);
    // A string value as a view that lasts until the next call.
    bool stringView(std::string_view& value);
    bool boolean(bool& value);
    // An integer without fraction or exponent that fits.
    bool integer(std::int64_t& value);
    // Any number, as decodeJson's value gives it as a double.
    bool number(double& value);
    // Any value, checked but not kept; nested at most kSkippedDepth deep.
    bool skipValue();

    // Only whitespace remains.
    bool atEnd();

    static constexpr std::size_t kSkippedDepth = 64;

private:
    // An object's or array's opening character, before its first entry.
    bool open(char opening);
    // Before an object's or array's next entry: its end (`close`, taken and
    // `ended` set) or, after the first entry, the separating comma.
    bool nextEntry(char close, bool& ended);
    bool fail() {
        failed_ = true;
        return false;
    }
    void skipWhitespace();
    bool consume(char expected);
    bool peek(char& next);
    bool escaped(std::string& out);
    bool numberToken(std::string_view& token, bool& integral);
    bool literal(std::string_view word);
    bool skipValue(std::size_t depth);

    std::string_view text_;
    std::size_t at_ = 0;
    bool failed_ = false;
    // Right after '{' or '[': the first member or element needs no comma.
    bool justOpened_ = false;
    std::string decoded_;
};

}  // namespace support
