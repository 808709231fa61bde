#pragma once
// System-call tables for tests: the system's own, with single calls failing.
// A table takes effect inside a support::ScopedSystemCalls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/system_calls.hpp"

namespace support::testing {

// The path an *at call names: `path` itself when it is absolute or taken
// from the current folder, otherwise the open folder's path joined with it.
inline std::string pathAt(int folder, const char* path) {
    if (path[0] == '/' || folder == AT_FDCWD) return path;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0) return path;
    return std::string(target, static_cast<std::size_t>(length)) + "/" + path;
}

// Every fsync of one file or folder (the entry at `path` when the table is
// made) fails with `error`; everything else is the system's.
class FailingSync : public SystemCalls {
public:
    explicit FailingSync(const std::string& path, int error = EIO) : error_(error) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            device_ = status.st_dev;
            inode_ = status.st_ino;
        }
    }

    int fsync(int fd) const override {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
            errno = error_;
            return -1;
        }
        return SystemCalls::fsync(fd);
    }

private:
    int error_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace support::testing
