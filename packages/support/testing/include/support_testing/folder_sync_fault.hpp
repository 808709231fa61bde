#pragma once
// SQLite's own Unix file system, registered as the default for as long as
// the object lives, whose removal of a file that asks for its folder's sync
// answers as when that sync failed with EIO (SQLITE_IOERR_DIR_FSYNC), at
// one chosen removal: the file is gone, its folder's entry not known to be
// on disk. A rollback journal is removed this way at the end of a durable
// commit. Connections opened while it lives use it; open them after it.
#include <sqlite3.h>

#include <atomic>

namespace support::testing {

class FolderSyncFault {
public:
    FolderSyncFault() {
        unix_ = sqlite3_vfs_find("unix");
        vfs_ = *unix_;
        vfs_.zName = "folder-sync-fault";
        // The Unix methods read their own pAppData; the fault is found
        // through the one instance instead.
        current() = this;
        vfs_.xDelete = &FolderSyncFault::remove;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FolderSyncFault() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(unix_, 1);
        current() = nullptr;
    }
    FolderSyncFault(const FolderSyncFault&) = delete;
    FolderSyncFault& operator=(const FolderSyncFault&) = delete;

    // Counts the removals with a folder sync from here on; the one numbered
    // `at` (from 1) fails, none when 0.
    void failAt(int at) {
        removals_ = 0;
        failAt_ = at;
    }
    int removals() const { return removals_; }

private:
    static FolderSyncFault*& current() {
        static FolderSyncFault* instance = nullptr;
        return instance;
    }

    static int remove(sqlite3_vfs*, const char* path, int syncFolder) {
        FolderSyncFault* self = current();
        const int result = self->unix_->xDelete(self->unix_, path, syncFolder);
        if (result != SQLITE_OK || syncFolder == 0) return result;
        return ++self->removals_ == self->failAt_ ? SQLITE_IOERR_DIR_FSYNC : SQLITE_OK;
    }

    sqlite3_vfs* unix_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<int> removals_{0};
    std::atomic<int> failAt_{0};
};

}  // namespace support::testing
