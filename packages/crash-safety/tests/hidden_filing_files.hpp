#pragma once
// What the filing engine leaves behind: the hidden files it names.
#include <filesystem>
#include <string>
#include <vector>

namespace crash_safety {

// The engine's hidden files (a staged copy, an undo quarantine, the
// document's restore file) anywhere below `folder`.
inline std::vector<std::string> hiddenFilingFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".filing-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

}  // namespace crash_safety
