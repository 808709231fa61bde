#pragma once
// The lock that serialises every access to one rename journal: a recursive
// lock within the process, then an exclusive flock on a lock file beside the
// journal, shared with other processes. Nested holds on one thread reuse the
// held descriptor and only count depth.
//
// Each journal type owns one JournalLock for the whole process (a
// function-local static), so two journal types never share a process lock.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "support/file_url.hpp"

namespace file_renaming {

struct HeldLock {
    int descriptor = -1;
    int depth = 0;  // nested holds; at least 1 while recorded
};

class JournalLock {
public:
    JournalLock() = default;
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

    std::recursive_mutex& processLock() noexcept { return processLock_; }

    // Runs `body` holding the process lock and the file lock on `lockFile`,
    // and releases both whether it returns or throws. A lock failure throws
    // before `body` runs: the folder's creation error, or a POSIX error of
    // open or flock. A second process waits without a time limit.
    void withExclusiveAccess(const support::FileURL& lockFile, const std::function<void()>& body);

    // The record held for a resolved lock path, if any; for inspection.
    std::optional<HeldLock> heldLock(const std::string& lockPath);

private:
    // Returns the key the lock was recorded under; release uses that same
    // key, so a folder renamed while the lock is held cannot strand it.
    std::string acquireFileLock(const support::FileURL& lockFile);
    void releaseFileLock(const std::string& key) noexcept;

    std::recursive_mutex processLock_;
    std::unordered_map<std::string, HeldLock> heldLocks_;  // only under processLock_
};

}  // namespace file_renaming
