#include "sqlite_system_errors.hpp"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace support::sqlite_system_errors {
namespace {

thread_local int noted = 0;

// The first failure is the one the error reports; what fails after it is
// SQLite cleaning up behind it (closing and removing a journal on a disk
// that failed).
void note(int errnoValue) {
    if (noted == 0) noted = errnoValue;
}

// The failures a system error stands behind; a busy or locked file is
// SQLite's own verdict, with no errno of its own (the file's last one is
// an older failure's).
bool hasSystemError(int result) {
    switch (result & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN: return result != SQLITE_IOERR_DELETE_NOENT;
    default: return false;
    }
}

// One file system over `base`: its files are the base's, their methods a
// copy of the base's whose reads, writes, truncations, syncs and size
// queries note the system's error where they fail. The methods are found
// again by the copy they were given.
struct Recorder {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    std::string name;

    struct Methods {
        const sqlite3_io_methods* original = nullptr;
        sqlite3_io_methods recording{};
    };
    std::mutex mutex;
    // Every kind of file of one file system (database, journal, ...) has
    // one set of methods; a fixed array keeps the copies where they are.
    std::array<Methods, 16> methods{};
    std::size_t used = 0;

    const sqlite3_io_methods* recordingFor(const sqlite3_io_methods* original);
};

// Every recorder made, one per default file system met; kept to the end
// of the process, as SQLite keeps them registered.
std::mutex recordersMutex;
std::vector<std::unique_ptr<Recorder>>& recorders() {
    static std::vector<std::unique_ptr<Recorder>> all;
    return all;
}

Recorder& recorderOf(sqlite3_vfs* vfs) {
    const std::lock_guard<std::mutex> lock(recordersMutex);
    for (const auto& recorder : recorders())
        if (&recorder->vfs == vfs) return *recorder;
    // SQLite calls these methods only through the file systems made here.
    std::abort();
}

// The original methods behind a file's recording copy: the copy lives
// inside its Methods, which never moves, so it is found by its address
// alone, without a lock or a search on every read and write.
const sqlite3_io_methods* originalOf(const sqlite3_io_methods* recording) {
    const auto* methods = reinterpret_cast<const Recorder::Methods*>(reinterpret_cast<const char*>(recording) -
                                                                     offsetof(Recorder::Methods, recording));
    return methods->original;
}

// Runs the original method with the file showing its original methods, as
// a file system below that finds its own state by them expects; then
// notes the file's last errno where it failed. Only files given a
// recording copy reach here.
template <typename Call>
int forwarded(sqlite3_file* file, Call&& call) {
    const sqlite3_io_methods* recording = file->pMethods;
    const sqlite3_io_methods* original = originalOf(recording);
    file->pMethods = original;
    const int result = call(original);
    file->pMethods = recording;
    if (result != SQLITE_OK && hasSystemError(result) && original->xFileControl != nullptr) {
        int lastErrno = 0;
        if (original->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &lastErrno) == SQLITE_OK) note(lastErrno);
    }
    return result;
}

int recordingRead(sqlite3_file* file, void* bytes, int amount, sqlite3_int64 offset) {
    return forwarded(file, [&](const sqlite3_io_methods* original) {
        return original->xRead(file, bytes, amount, offset);
    });
}

int recordingWrite(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
    return forwarded(file, [&](const sqlite3_io_methods* original) {
        return original->xWrite(file, bytes, amount, offset);
    });
}

int recordingTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return forwarded(file, [&](const sqlite3_io_methods* original) { return original->xTruncate(file, size); });
}

int recordingSync(sqlite3_file* file, int flags) {
    return forwarded(file, [&](const sqlite3_io_methods* original) { return original->xSync(file, flags); });
}

int recordingFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return forwarded(file, [&](const sqlite3_io_methods* original) { return original->xFileSize(file, size); });
}

const sqlite3_io_methods* Recorder::recordingFor(const sqlite3_io_methods* original) {
    const std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t index = 0; index < used; ++index)
        if (methods[index].original == original) return &methods[index].recording;
    // More kinds of file than any file system has: they go unrecorded.
    if (used == methods.size()) return original;
    Methods& added = methods[used++];
    added.original = original;
    added.recording = *original;
    added.recording.xRead = &recordingRead;
    added.recording.xWrite = &recordingWrite;
    added.recording.xTruncate = &recordingTruncate;
    added.recording.xSync = &recordingSync;
    added.recording.xFileSize = &recordingFileSize;
    return &added.recording;
}

// The system's error of a failed open or removal is errno as the base
// returns: there is no file to ask.
int recordingOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    Recorder& recorder = recorderOf(vfs);
    const int result = recorder.base->xOpen(recorder.base, name, file, flags, outFlags);
    if (result != SQLITE_OK && hasSystemError(result)) note(errno);
    if (file->pMethods != nullptr) file->pMethods = recorder.recordingFor(file->pMethods);
    return result;
}

int recordingDelete(sqlite3_vfs* vfs, const char* path, int syncFolder) {
    Recorder& recorder = recorderOf(vfs);
    const int result = recorder.base->xDelete(recorder.base, path, syncFolder);
    if (result != SQLITE_OK && hasSystemError(result)) note(errno);
    return result;
}

}  // namespace

const char* recordingFileSystem() {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    const std::lock_guard<std::mutex> lock(recordersMutex);
    for (const auto& recorder : recorders())
        if (recorder->base == base) return recorder->name.c_str();
    auto recorder = std::make_unique<Recorder>();
    recorder->base = base;
    recorder->name = "vaderuzuze-errno-" + std::to_string(recorders().size());
    recorder->vfs = *base;
    recorder->vfs.pNext = nullptr;
    recorder->vfs.zName = recorder->name.c_str();
    recorder->vfs.xOpen = &recordingOpen;
    recorder->vfs.xDelete = &recordingDelete;
    sqlite3_vfs_register(&recorder->vfs, 0);
    recorders().push_back(std::move(recorder));
    return recorders().back()->name.c_str();
}

void forget() { noted = 0; }

int take() {
    const int value = noted;
    noted = 0;
    return value;
}

}  // namespace support::sqlite_system_errors
