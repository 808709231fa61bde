#pragma once
// SQLite's own Unix file system, registered as the default for as long as
// the object lives, in which one chosen sync or write of one kind fails:
// - a file's sync (the database's, or its rollback journal's) answers as
//   when fsync failed (SQLITE_IOERR_FSYNC: EIO, ENOSPC, EDQUOT reported by
//   the disk): the file's bytes were written, but are not known to be on
//   disk;
// - a folder's sync after the removal of a file that asks for it (a
//   rollback journal's, at the end of a durable commit) answers as when it
//   failed with EIO (SQLITE_IOERR_DIR_FSYNC): the file is gone, its
//   folder's entry not known to be on disk;
// - a write into a file (the database's, or its rollback journal's)
//   answers as when the disk is full (SQLITE_FULL: ENOSPC): nothing of it
//   was written.
// Connections opened while it lives use it; open them after it.
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace support::testing {

class LibrarySyncFault {
public:
    enum class Kind { fileSync, folderSync, write };

    explicit LibrarySyncFault(Kind kind) : kind_(kind) {
        unix_ = sqlite3_vfs_find("unix");
        vfs_ = *unix_;
        vfs_.zName = "library-sync-fault";
        // The Unix methods read their own pAppData; the fault is found
        // through the one instance instead.
        current() = this;
        vfs_.xOpen = &LibrarySyncFault::open;
        vfs_.xDelete = &LibrarySyncFault::remove;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~LibrarySyncFault() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(unix_, 1);
        current() = nullptr;
    }
    LibrarySyncFault(const LibrarySyncFault&) = delete;
    LibrarySyncFault& operator=(const LibrarySyncFault&) = delete;

    // Counts the syncs (or writes) of its kind from here on; the one
    // numbered `at` (from 1) fails, none when 0.
    void failAt(int at) {
        syncs_ = 0;
        lasting_ = false;
        failAt_ = at;
    }
    // The same, but every one from `at` on fails: a disk that stays full,
    // or keeps failing, until failAt() is called again.
    void failFrom(int at) {
        failAt(at);
        lasting_ = true;
    }
    int syncs() const { return syncs_; }

private:
    // The Unix file system's methods of one kind of file, with the sync
    // passing through this fault.
    struct Methods {
        const sqlite3_io_methods* original = nullptr;
        sqlite3_io_methods faulty{};
    };

    static LibrarySyncFault*& current() {
        static LibrarySyncFault* instance = nullptr;
        return instance;
    }

    // Whether the sync just done (or the write about to be), of `kind`, is
    // the one that fails.
    bool failsNow(Kind kind) {
        if (kind != kind_) return false;
        const int counted = ++syncs_;
        return failAt_ != 0 && (counted == failAt_ || (lasting_ && counted > failAt_));
    }

    const sqlite3_io_methods* faultyFor(const sqlite3_io_methods* original) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t index = 0; index < used_; ++index)
            if (methods_[index].original == original) return &methods_[index].faulty;
        if (used_ == methods_.size()) return original;
        Methods& added = methods_[used_++];
        added.original = original;
        added.faulty = *original;
        added.faulty.xSync = &LibrarySyncFault::sync;
        added.faulty.xWrite = &LibrarySyncFault::write;
        return &added.faulty;
    }

    const sqlite3_io_methods* originalOf(const sqlite3_io_methods* faulty) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t index = 0; index < used_; ++index)
            if (&methods_[index].faulty == faulty) return methods_[index].original;
        return faulty;
    }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        LibrarySyncFault* self = current();
        const int result = self->unix_->xOpen(self->unix_, name, file, flags, outFlags);
        if (file->pMethods) file->pMethods = self->faultyFor(file->pMethods);
        return result;
    }

    static int sync(sqlite3_file* file, int flags) {
        LibrarySyncFault* self = current();
        const int result = self->originalOf(file->pMethods)->xSync(file, flags);
        if (result != SQLITE_OK) return result;
        return self->failsNow(Kind::fileSync) ? SQLITE_IOERR_FSYNC : SQLITE_OK;
    }

    static int write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
        LibrarySyncFault* self = current();
        if (self->failsNow(Kind::write)) return SQLITE_FULL;
        return self->originalOf(file->pMethods)->xWrite(file, bytes, amount, offset);
    }

    static int remove(sqlite3_vfs*, const char* path, int syncFolder) {
        LibrarySyncFault* self = current();
        const int result = self->unix_->xDelete(self->unix_, path, syncFolder);
        if (result != SQLITE_OK || syncFolder == 0) return result;
        return self->failsNow(Kind::folderSync) ? SQLITE_IOERR_DIR_FSYNC : SQLITE_OK;
    }

    const Kind kind_;
    sqlite3_vfs* unix_ = nullptr;
    sqlite3_vfs vfs_{};
    std::mutex mutex_;
    std::array<Methods, 8> methods_{};
    std::size_t used_ = 0;
    std::atomic<int> syncs_{0};
    std::atomic<int> failAt_{0};
    std::atomic<bool> lasting_{false};
};

}  // namespace support::testing
