/*
 * Renames entries without replacing an existing target, and swaps two entries, through the
 * system-call table. Results are 0 or an errno; only the moving function throws, with a Cocoa
 * write error.
 */
#include "support/exclusive_rename.hpp"
#include "support/entry_exchange.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "durable_sync.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"

namespace support {

int renameExclusive(const std::string& from, const std::string& to) {
    if (systemCalls().renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
    int error = detail::lastError();
    // The kernel answers EINVAL where a file system lacks the no-replace flag; ENOTSUP makes that
    // case clear to callers.
    return error == EINVAL ? ENOTSUP : error;
}

int renameExclusive(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (systemCalls().renameNoReplaceAt(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) return 0;
    const int error = detail::lastError();
    return error == EINVAL ? ENOTSUP : error;
}

int exchangeEntries(int firstFolder, const std::string& first, int secondFolder, const std::string& second) {
    if (systemCalls().renameExchangeAt(firstFolder, first.c_str(), secondFolder, second.c_str()) == 0) return 0;
    return detail::lastError();
}

int renameExclusiveDurably(const std::string& from, const std::string& to) {
    if (int error = renameExclusive(from, to)) return error;
    // An error from here on comes after the rename, so the entry already has its new name.
    return detail::syncFolder(detail::parentFolder(to));
}

void moveItemNoReplace(const std::string& from, const std::string& to) {
    int error = renameExclusive(from, to);
    if (error == 0) return;
    if (error == EEXIST) {
        // The taken name may be the source itself, as when only the case changes in a
        // case-insensitive folder. Equal device and inode show this, and a plain rename then
        // overwrites no other file.
        struct stat source {}, target {};
        if (::lstat(from.c_str(), &source) == 0 && ::lstat(to.c_str(), &target) == 0 &&
            source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
            if (::rename(from.c_str(), to.c_str()) == 0) return;
            throw cocoaWriteError(errno);
        }
    }
    throw cocoaWriteError(error);
}

}  // namespace support
