/*
 * Turns raw command-line text into the values the commands work on: paths become file URLs by way
 * of pathArgument, option lists become calls to a caller's `take`, and digits become a 64-bit
 * number.
 */
#include "commands.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "support/paths.hpp"

namespace vzdev {

support::FileURL pathArgument(std::string_view argument) {
    // The slash is looked for in the raw text, before standardizing. A lone "/" does not count as
    // one.
    const bool directory = argument.size() > 1 && argument.back() == '/';
    return support::FileURL::fromPath(support::standardizedPath(argument), directory);
}

support::FileURL libraryInDataFolder(std::string_view dataFolder) {
    return pathArgument(dataFolder).appendingPathComponent("library.sqlite");
}

bool wholeNumber(std::string_view text, std::int64_t& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Parsing "150x" reports no error and stops at the "x", so only the end test refuses it;
    // `number` already holds 150 by then.
    return error == std::errc() && end == text.data() + text.size();
}

bool readOptions(std::span<char* const> arguments, std::initializer_list<std::string_view> flags,
                 const std::function<bool(std::string_view name, const std::string& value)>& take) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = arguments[i];
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            if (!take(name, std::string())) return false;
            continue;
        }
        if (i + 1 >= arguments.size()) return false;
        // Whatever follows is the value, even if it looks like an option: "--mode --observe" hands
        // `take` the value "--observe".
        const std::string value = arguments[++i];
        if (value.empty() || !take(name, value)) return false;
    }
    return true;
}

}  // namespace vzdev
