#pragma once
// The names in a folder, to show what a write or a failure left there.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace support::testing {

// Every entry but "." and "..", sorted; none when the folder cannot be read.
inline std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace support::testing
