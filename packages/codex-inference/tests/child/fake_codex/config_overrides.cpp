/*
 * Turns the text of one override into a JSON value and stores it in a configuration tree.
 * parseOverride cuts the argument and lets a ValueReader read the value side by recursive descent,
 * with one cursor that moves forward through the text. The key stays a single string until
 * applyOverride splits it at its dots and walks down the tables. Unreadable text, an empty key
 * part and a path blocked by a plain value all end in OverrideError.
 */
#include "config_overrides.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "support/error.hpp"

using codex_inference::JSONValue;

namespace fake_codex {

namespace {

bool isBareKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// One inline value, read from left to right. Strings and numbers are JSON
// texts, so the JSON reader decodes each token.
class ValueReader {
public:
    explicit ValueReader(std::string_view text) : text_(text) {}

    JSONValue readWhole() {
        JSONValue value = readValue();
        skipBlanks();
        if (position_ != text_.size()) fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw OverrideError(why + " in " + std::string(text_)); }

    void skipBlanks() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t')) ++position_;
    }

    // Skips blanks even when the character then does not match, so a failed take can still move
    // the cursor. The callers' next step skips blanks as well, so nothing is lost.
    bool take(char expected) {
        skipBlanks();
        if (position_ < text_.size() && text_[position_] == expected) {
            ++position_;
            return true;
        }
        return false;
    }

    bool takeWord(std::string_view word) {
        if (text_.substr(position_, word.size()) != word) return false;
        position_ += word.size();
        return true;
    }

    // Decodes the text from begin up to the cursor, quotes included. The scanners only find where
    // a token ends: 1-2 passes as number characters and is refused here, with the JSON reader's
    // error turned into an OverrideError.
    JSONValue decodeToken(std::size_t begin) {
        try {
            return codex_inference::decodeJSON(text_.substr(begin, position_ - begin));
        } catch (const support::Error&) {
            fail("an unreadable token");
        }
    }

    JSONValue readString() {
        const std::size_t begin = position_++;
        while (position_ < text_.size() && text_[position_] != '"') {
            // Steps over the escaped character too, so \" does not end the string. A backslash as
            // the last character leaves the cursor one past the end, which is why the check below
            // uses >=.
            if (text_[position_] == '\\') ++position_;
            ++position_;
        }
        if (position_ >= text_.size()) fail("an unterminated string");
        ++position_;
        return decodeToken(begin);
    }

    std::string readKey() {
        skipBlanks();
        if (position_ < text_.size() && text_[position_] == '"') return *readString().stringValue();
        const std::size_t begin = position_;
        while (position_ < text_.size() && isBareKeyCharacter(text_[position_])) ++position_;
        if (position_ == begin) fail("a missing key");
        return std::string(text_.substr(begin, position_ - begin));
    }

    JSONValue readArray() {
        JSONValue::Array elements;
        if (take(']')) return elements;
        do {
            // A comma must be followed by another value: [1,] fails in readValue with "an unknown
            // value".
            elements.push_back(readValue());
        } while (take(','));
        if (!take(']')) fail("an unclosed array");
        return elements;
    }

    JSONValue readTable() {
        JSONValue::Object members;
        if (take('}')) return members;
        do {
            std::string key = readKey();
            if (!take('=')) fail("a key without value");
            // A name given twice keeps its last value. A dot inside a quoted name stays part of
            // the name, since only the override's own key is split.
            members.insert_or_assign(std::move(key), readValue());
        } while (take(','));
        if (!take('}')) fail("an unclosed table");
        return members;
    }

    JSONValue readValue() {
        skipBlanks();
        if (position_ >= text_.size()) fail("a missing value");
        const char first = text_[position_];
        if (first == '"') return readString();
        if (first == '[') {
            ++position_;
            return readArray();
        }
        if (first == '{') {
            ++position_;
            return readTable();
        }
        if (takeWord("true")) return true;
        if (takeWord("false")) return false;
        const std::size_t begin = position_;
        while (position_ < text_.size() && isNumberCharacter(text_[position_])) ++position_;
        if (position_ == begin) fail("an unknown value");
        return decodeToken(begin);
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Splits a.b.c into a, b and c. An empty key, a..b and a trailing dot all throw, so the result
// holds at least one part and none is empty.
std::vector<std::string> dottedPath(std::string_view key) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t dot = key.find('.', begin);
        const std::string_view part = key.substr(begin, dot == std::string_view::npos ? key.npos : dot - begin);
        if (part.empty()) throw OverrideError("an empty part in the key " + std::string(key));
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        begin = dot + 1;
    }
}

}  // namespace

Override parseOverride(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) throw OverrideError("no value in " + std::string(argument));
    return Override{std::string(argument.substr(0, equals)), ValueReader(argument.substr(equals + 1)).readWhole()};
}

void applyOverride(JSONValue& configuration, const Override& override_) {
    const std::vector<std::string> path = dottedPath(override_.key);
    JSONValue* table = &configuration;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto* members = table->objectValue();
        if (!members) throw OverrideError("the key " + override_.key + " runs through a value");
        // An existing member is kept and descended into; only a missing one becomes an empty
        // table. Everything below a new table is new as well, so an OverrideError can only come
        // before the first change and leaves the configuration as it was.
        table = &members->try_emplace(path[i], JSONValue::Object{}).first->second;
    }
    auto* members = table->objectValue();
    if (!members) throw OverrideError("the key " + override_.key + " runs through a value");
    // Replaces what was there without merging: a={b=1} after a.c=2 leaves only b in a.
    members->insert_or_assign(path.back(), override_.value);
}

}  // namespace fake_codex
