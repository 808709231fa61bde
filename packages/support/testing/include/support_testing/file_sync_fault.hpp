#pragma once
// SQLite's own Unix file system, registered as the default for as long as
// the object lives, whose sync of a file (the database, or its rollback
// journal) answers as when fsync failed (SQLITE_IOERR_FSYNC: EIO, ENOSPC,
// EDQUOT reported by the disk), at one chosen sync. The file's bytes were
// written, but are not known to be on disk. Connections opened while it
// lives use it; open them after it.
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace support::testing {

class FileSyncFault {
public:
    FileSyncFault() {
        unix_ = sqlite3_vfs_find("unix");
        vfs_ = *unix_;
        vfs_.zName = "file-sync-fault";
        // The Unix methods read their own pAppData; the fault is found
        // through the one instance instead.
        current() = this;
        vfs_.xOpen = &FileSyncFault::open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FileSyncFault() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(unix_, 1);
        current() = nullptr;
    }
    FileSyncFault(const FileSyncFault&) = delete;
    FileSyncFault& operator=(const FileSyncFault&) = delete;

    // Counts the syncs of files from here on; the one numbered `at` (from
    // 1) fails, none when 0.
    void failAt(int at) {
        syncs_ = 0;
        failAt_ = at;
    }
    int syncs() const { return syncs_; }

private:
    // The Unix file system's methods of one kind of file, with the sync
    // passing through this fault.
    struct Methods {
        const sqlite3_io_methods* original = nullptr;
        sqlite3_io_methods faulty{};
    };

    static FileSyncFault*& current() {
        static FileSyncFault* instance = nullptr;
        return instance;
    }

    const sqlite3_io_methods* faultyFor(const sqlite3_io_methods* original) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t index = 0; index < used_; ++index)
            if (methods_[index].original == original) return &methods_[index].faulty;
        if (used_ == methods_.size()) return original;
        Methods& added = methods_[used_++];
        added.original = original;
        added.faulty = *original;
        added.faulty.xSync = &FileSyncFault::sync;
        return &added.faulty;
    }

    const sqlite3_io_methods* originalOf(const sqlite3_io_methods* faulty) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t index = 0; index < used_; ++index)
            if (&methods_[index].faulty == faulty) return methods_[index].original;
        return faulty;
    }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        FileSyncFault* self = current();
        const int result = self->unix_->xOpen(self->unix_, name, file, flags, outFlags);
        if (file->pMethods) file->pMethods = self->faultyFor(file->pMethods);
        return result;
    }

    static int sync(sqlite3_file* file, int flags) {
        FileSyncFault* self = current();
        const int result = self->originalOf(file->pMethods)->xSync(file, flags);
        if (result != SQLITE_OK) return result;
        return ++self->syncs_ == self->failAt_ ? SQLITE_IOERR_FSYNC : SQLITE_OK;
    }

    sqlite3_vfs* unix_ = nullptr;
    sqlite3_vfs vfs_{};
    std::mutex mutex_;
    std::array<Methods, 8> methods_{};
    std::size_t used_ = 0;
    std::atomic<int> syncs_{0};
    std::atomic<int> failAt_{0};
};

}  // namespace support::testing
