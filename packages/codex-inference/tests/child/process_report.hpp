#pragma once
// What the two agent stand-ins report of their own process, as the transport
// and the factory started it: its environment, its open descriptors and its
// working folder.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "codex_inference/json_value.hpp"

extern char** environ;

namespace child_process_report {

using codex_inference::JSONValue;

// Every variable by name; one without "=" has the empty value.
inline JSONValue environmentNow() {
    JSONValue::Object variables;
    for (char** variable = ::environ; variable && *variable; ++variable) {
        const std::string_view entry(*variable);
        const std::size_t equals = entry.find('=');
        variables.insert_or_assign(std::string(entry.substr(0, equals)),
                                   std::string(equals == std::string_view::npos ? "" : entry.substr(equals + 1)));
    }
    return variables;
}

// The numbers of the open descriptors, the listing's own left out.
inline JSONValue openDescriptors() {
    JSONValue::Array descriptors;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != ::dirfd(listing)) descriptors.emplace_back(fd);
        }
        ::closedir(listing);
    }
    return descriptors;
}

inline std::string workingFolder() {
    char folder[4096];
    return ::getcwd(folder, sizeof folder) ? folder : "";
}

}  // namespace child_process_report
