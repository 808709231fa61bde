#include "file_renaming/journal_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/paths.hpp"
#include "support/unique_fd.hpp"

namespace file_renaming {
namespace {

// errno 0 is no error number; report I/O error rather than "Success".
support::Error lockError(int errnoValue) {
    return support::posixError(errnoValue != 0 ? errnoValue : EIO);
}

}  // namespace

void JournalLock::withExclusiveAccess(const support::FileURL& lockFile,
                                      const std::function<void()>& body) {
    std::unique_lock process(processLock_);
    const std::string key = acquireFileLock(lockFile);
    // The file lock goes back before the process lock, also when body throws.
    struct Release {
        JournalLock& lock;
        const std::string& key;
        ~Release() { lock.releaseFileLock(key); }
    } release{*this, key};
    body();
}

std::optional<HeldLock> JournalLock::heldLock(const std::string& lockPath) {
    std::lock_guard process(processLock_);
    auto found = heldLocks_.find(lockPath);
    if (found == heldLocks_.end()) return std::nullopt;
    return found->second;
}

std::string JournalLock::acquireFileLock(const support::FileURL& lockFile) {
    // Created on every acquisition, nested ones included: the folder may
    // have been removed since the last one.
    const std::string folder = lockFile.deletingLastPathComponent().path();
    support::createDirectories(folder);

    std::string key = support::resolvingSymlinks(folder);
    if (key.empty() || key.back() != '/') key.push_back('/');
    key += lockFile.lastPathComponent();

    if (auto held = heldLocks_.find(key); held != heldLocks_.end()) {
        ++held->second.depth;
        return key;
    }

    // No O_TRUNC and no O_EXCL: the file is shared with other processes and
    // never removed. Close-on-exec keeps spawned tools from holding it.
    support::UniqueFd fd(support::openCloexec(key.c_str(), O_RDWR | O_CREAT, 0600));
    if (!fd) throw lockError(errno);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;  // a signal ends the wait, not the attempt
        throw lockError(errno);        // the descriptor closes on the way out
    }
    heldLocks_.emplace(key, HeldLock{fd.release(), 1});
    return key;
}

void JournalLock::releaseFileLock(const std::string& key) noexcept {
    auto held = heldLocks_.find(key);
    if (held == heldLocks_.end()) return;
    if (held->second.depth > 1) {
        --held->second.depth;
        return;
    }
    const int descriptor = held->second.descriptor;
    heldLocks_.erase(held);
    ::flock(descriptor, LOCK_UN);
    ::close(descriptor);
}

}  // namespace file_renaming
