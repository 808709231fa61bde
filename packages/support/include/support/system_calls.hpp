#pragma once
// The operating-system calls of the file-system layer, in one table. The
// layer makes each of these calls through systemCalls(); a test puts its
// own table in place for a while to make one call fail (EIO from the fsync
// of one folder, EACCES from opening one folder) or to watch the calls, and
// passes everything else on to the system's table it derives from.
//
// Each call behaves as the system call it names: its result, and errno set
// on failure.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace support {

// Whether file access on a thread may download the content of a cloud
// placeholder.
enum class MaterializationPolicy { standard, off };

class SystemCalls {
public:
    SystemCalls() = default;
    SystemCalls(const SystemCalls&) = delete;
    SystemCalls& operator=(const SystemCalls&) = delete;
    virtual ~SystemCalls() = default;

    // openat(2) with O_CLOEXEC added (spawned tools must not inherit files
    // or locks); EINTR is retried.
    virtual int openAt(int folder, const char* path, int flags, unsigned mode) const;
    // fstatat(2); EINTR is retried.
    virtual int statAt(int folder, const char* path, struct stat& status, int flags) const;
    virtual int fsync(int fd) const;
    // pread(2): the read that proves what a disk holds, past the cache.
    virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) const;
    // renameat2(2) with RENAME_NOREPLACE, both paths taken as given.
    virtual int renameNoReplace(const char* from, const char* to) const;
    // The same with each path taken relative to a folder descriptor.
    virtual int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) const;
    // renameat2(2) with RENAME_EXCHANGE, each path relative to a folder
    // descriptor.
    virtual int renameExchangeAt(int firstFolder, const char* first, int secondFolder, const char* second) const;
    virtual int unlinkAt(int folder, const char* path, int flags) const;
    // ioctl(FS_IOC_GETVERSION): the generation the file system gave the
    // inode open as `fd` when it was made, into `generation`. A number
    // freed by a deletion is handed to the next new file, the generation
    // is not: the two together tell the very file. ENOTTY, EINVAL or
    // EOPNOTSUPP where the file system keeps none (tmpfs, FAT, most FUSE
    // and network file systems).
    virtual int inodeGeneration(int fd, std::uint32_t& generation) const;

    // Cloud placeholders ("dataless" files, whose content is elsewhere) do
    // not exist on Linux: every listed file is on this computer, and the
    // per-thread download policy is bookkeeping only. The questions are
    // still asked here, so that a platform with placeholders answers them
    // in this one place.
    virtual bool isDataless(const struct stat& status) const;
    // The calling thread's policy; nullopt when it cannot be read.
    virtual std::optional<MaterializationPolicy> threadMaterializationPolicy() const;
    // Sets the calling thread's policy; false when it cannot be set.
    virtual bool setThreadMaterializationPolicy(MaterializationPolicy policy) const;
};

// The table in use: the system's own unless a test replaced it.
const SystemCalls& systemCalls();

// Test seam: puts `calls` in place for the whole process, every thread
// included, for the lifetime of this object, and then the table that was in
// place before. Scopes nest; they must end in reverse order of their start.
// `calls` must outlive the scope.
class ScopedSystemCalls {
public:
    explicit ScopedSystemCalls(const SystemCalls& calls);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    const SystemCalls* previous_;
};

}  // namespace support
