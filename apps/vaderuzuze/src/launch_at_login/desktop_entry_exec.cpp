/*
 * Turns a program path into the value of an Exec key and reads such a value back into arguments.
 * Writing quotes first and escapes the value last; reading goes the other way: value escapes, then
 * quoting and splitting at blanks, then field codes, argument by argument. Both directions share
 * one set of characters that quoting escapes, so a change to one has to be matched in the other.
 */
#include "launch_at_login/desktop_entry_exec.hpp"

#include "support/unicode.hpp"

namespace vaderuzuze {
namespace {

// The characters that need a backslash inside a quoted argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool hasControlCharacter(std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: the bytes of a non-ASCII letter would be negative
        // there and count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// The value's own escapes (\s, \n, \t, \r, \\), undone; none for any other.
std::optional<std::string> unescapeValue(std::string_view value) {
    std::string text;
    for (std::size_t index = 0; index < value.size(); ++index) {
        if (value[index] != '\\') {
            text += value[index];
            continue;
        }
        // Steps onto the character after the backslash; a value that ends in a lone backslash is
        // refused before the switch could read past it.
        if (++index == value.size()) return std::nullopt;
        switch (value[index]) {
            case 's': text += ' '; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case '\\': text += '\\'; break;
            default: return std::nullopt;
        }
    }
    return text;
}

// "%%" becomes "%"; any other field code makes the argument no literal.
std::optional<std::string> withoutFieldCodes(std::string_view argument) {
    std::string literal;
    for (std::size_t index = 0; index < argument.size(); ++index) {
        if (argument[index] != '%') {
            literal += argument[index];
            continue;
        }
        // A pair yields one sign, so "50%%" becomes "50%"; "%f" and a single "%" at the very end
        // give none.
        if (++index == argument.size() || argument[index] != '%') return std::nullopt;
        literal += '%';
    }
    return literal;
}

}  // namespace

std::optional<std::string> desktopEntryExec(std::string_view path) {
    if (path.empty() || !support::isValidUTF8(path) || hasControlCharacter(path)) return std::nullopt;
    std::string quoted = "\"";
    for (const char c : path) {
        if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    // The value's escaping comes last: every backslash of the quoting is
    // written twice.
    std::string value;
    // The path /a$b is quoted as "/a\$b" above and leaves here as "/a\\$b".
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::optional<std::vector<std::string>> desktopEntryExecArguments(std::string_view value) {
    const std::optional<std::string> unescaped = unescapeValue(value);
    if (!unescaped) return std::nullopt;
    const std::string_view text = *unescaped;
    std::vector<std::string> arguments;
    std::size_t index = 0;
    while (true) {
        while (index < text.size() && text[index] == ' ') ++index;
        // An empty or all-blank value ends here with an empty list, which is not the same as none.
        if (index == text.size()) break;
        std::string argument;
        if (text[index] == '"') {
            ++index;
            bool closed = false;
            while (index < text.size()) {
                const char c = text[index++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (index == text.size() || kEscapedInQuotes.find(text[index]) == std::string_view::npos)
                        return std::nullopt;
                    argument += text[index++];
                    continue;
                }
                argument += c;
            }
            // A closing quote must be followed by a blank or the end, so "a"b is refused instead
            // of being joined into one argument.
            if (!closed || (index < text.size() && text[index] != ' ')) return std::nullopt;
        } else {
            while (index < text.size() && text[index] != ' ') {
                if (text[index] == '"' || text[index] == '\\') return std::nullopt;
                argument += text[index++];
            }
        }
        // Runs after unquoting, so a field code inside quotes is refused too.
        std::optional<std::string> literal = withoutFieldCodes(argument);
        if (!literal) return std::nullopt;
        arguments.push_back(std::move(*literal));
    }
    return arguments;
}

}  // namespace vaderuzuze
