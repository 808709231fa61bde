#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace media_compression {

// MuPDF arguments that leave some images alone: each option `dropped`
// accepts goes together with its value, and each option `keptAsIs` accepts
// keeps its place with "never" instead of its value.
inline std::vector<std::string> mupdfArgumentsLeavingImagesAlone(
    const std::vector<std::string>& arguments, const std::function<bool(const std::string&)>& dropped,
    const std::function<bool(const std::string&)>& keptAsIs) {
    std::vector<std::string> rewritten;
    rewritten.reserve(arguments.size());
    std::size_t index = 0;
    while (index < arguments.size()) {
        const std::string& argument = arguments[index];
        if (dropped(argument)) {
            index += 2;
            continue;
        }
        rewritten.push_back(argument);
        if (keptAsIs(argument)) {
            rewritten.emplace_back("never");
            index += 2;
        } else {
            index += 1;
        }
    }
    return rewritten;
}

}  // namespace media_compression
