#pragma once
// System-call tables for tests: the system's own, with single calls failing.
// A table takes effect inside a support::ScopedSystemCalls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// The system's table on a file system that keeps no inode generation
// (tmpfs, FAT, most FUSE and network file systems).
class KeepsNoGeneration : public SystemCalls {
public:
    int inodeGeneration(int, std::uint32_t&) const override {
        errno = ENOTTY;
        return -1;
    }
};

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

// Opens the entry at one path for the caller and then, as another process
// of the user might right after, moves it to `movedTo` and the entry at
// `replacement` to its path. Only the first open of the path swaps;
// everything else is the system's.
class SwapAfterOpen : public SystemCalls {
public:
    SwapAfterOpen(std::string path, std::string movedTo, std::string replacement)
        : path_(std::move(path)), movedTo_(std::move(movedTo)), replacement_(std::move(replacement)) {}

    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        const int fd = SystemCalls::openAt(folder, path, flags, mode);
        if (fd >= 0 && pathAt(folder, path) == path_ && !swapping_.exchange(true))
            swapped_ = std::rename(path_.c_str(), movedTo_.c_str()) == 0 &&
                       std::rename(replacement_.c_str(), path_.c_str()) == 0;
        return fd;
    }
    // Both entries were moved.
    bool swapped() const { return swapped_; }

private:
    std::string path_;
    std::string movedTo_;
    std::string replacement_;
    mutable std::atomic<bool> swapping_{false};
    mutable std::atomic<bool> swapped_{false};
};

// Counts the calls made through the table and, at one of them, runs an
// action first, as another program of the user might at that very moment;
// everything else is the system's. Each call is kept by its name and the
// path it names, so that a clean run, with no action, tells which moments
// there are to try.
class ActionAtCall : public SystemCalls {
public:
    struct Call {
        std::string name;
        std::string path;
    };

    // `at` counts from 1; 0 runs no action.
    explicit ActionAtCall(std::size_t at = 0, std::function<void()> action = {})
        : at_(at), action_(std::move(action)) {}

    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        before("openAt", pathAt(folder, path));
        return SystemCalls::openAt(folder, path, flags, mode);
    }
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        before("statAt", pathAt(folder, path));
        return SystemCalls::statAt(folder, path, status, flags);
    }
    int fsync(int fd) const override {
        before("fsync", pathAt(fd, "."));
        return SystemCalls::fsync(fd);
    }
    int renameNoReplace(const char* from, const char* to) const override {
        before("rename", std::string(from) + " -> " + to);
        return SystemCalls::renameNoReplace(from, to);
    }
    int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) const override {
        before("rename", pathAt(fromFolder, from) + " -> " + pathAt(toFolder, to));
        return SystemCalls::renameNoReplaceAt(fromFolder, from, toFolder, to);
    }
    int unlinkAt(int folder, const char* path, int flags) const override {
        before("unlinkAt", pathAt(folder, path));
        return SystemCalls::unlinkAt(folder, path, flags);
    }

    const std::vector<Call>& calls() const { return calls_; }

private:
    void before(const char* name, std::string path) const {
        calls_.push_back({name, std::move(path)});
        if (calls_.size() == at_ && action_) action_();
    }

    std::size_t at_;
    std::function<void()> action_;
    mutable std::vector<Call> calls_;
};

}  // namespace support::testing
