#include "support/exclusive_rename.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "durable_sync.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace support {

int renameExclusive(const std::string& from, const std::string& to) {
    if (systemCalls().renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
    int error = detail::lastError();
    return error == EINVAL ? ENOTSUP : error;
}

int renameExclusiveDurably(const std::string& from, const std::string& to) {
    if (int error = renameExclusive(from, to)) return error;
    return detail::syncFolder(detail::parentFolder(to));
}

bool supportsExclusiveRename(const std::string& folder) {
    std::string base = folder;
    if (base.empty() || base.back() != '/') base.push_back('/');
    std::string token = UUID::random().text();
    std::string first = base + ".vaderuzuze-probe-" + token + "-a";
    std::string second = base + ".vaderuzuze-probe-" + token + "-b";
    UniqueFd a(openCloexec(first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!a) return false;
    UniqueFd b(openCloexec(second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!b) {
        ::unlink(first.c_str());
        return false;
    }
    int result = renameExclusive(first, second);
    ::unlink(first.c_str());
    ::unlink(second.c_str());
    return result == EEXIST;
}

void moveItemNoReplace(const std::string& from, const std::string& to) {
    int error = renameExclusive(from, to);
    if (error == 0) return;
    if (error == EEXIST) {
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
