#pragma once
// Counts this process's open descriptors, to show that a failing or
// cancelled call leaves none behind.
#include <dirent.h>

namespace support::testing {

inline int openDescriptorCount() {
    int count = 0;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(directory))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(directory);
    }
    return count - 1;  // the listing's own descriptor
}

}  // namespace support::testing
