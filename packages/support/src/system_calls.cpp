/*
 * Makes the file system calls of Linux through a table of methods that can be swapped as a whole.
 * Callers fetch the table from systemCalls(), which gives the replacement of the innermost
 * ScopedSystemCalls if there is one, else the one shared table. The methods hand back the kernel's
 * result and leave errno for the caller to read.
 */
#include "support/system_calls.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace support {
namespace {

// Never destroyed: a worker thread still finishing a file call while the
// process exits would otherwise call through a destroyed table.
const SystemCalls& systemTable() {
    static const SystemCalls* const table = new SystemCalls();
    return *table;
}

// Read on every call from any thread; written only by test scopes.
std::atomic<const SystemCalls*> replacement{nullptr};

thread_local MaterializationPolicy threadPolicy = MaterializationPolicy::standard;

}  // namespace

// Retries when a signal interrupts the open, and adds O_CLOEXEC so that the descriptor does not
// pass to a program started by exec.
int SystemCalls::openAt(int folder, const char* path, int flags, unsigned mode) const {
    int fd;
    do {
        fd = ::openat(folder, path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int SystemCalls::statAt(int folder, const char* path, struct stat& status, int flags) const {
    int result;
    do {
        result = ::fstatat(folder, path, &status, flags);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Without the leading :: the method would call itself.
int SystemCalls::fsync(int fd) const { return ::fsync(fd); }

ssize_t SystemCalls::pread(int fd, void* buffer, std::size_t size, off_t offset) const {
    return ::pread(fd, buffer, size, offset);
}

// An existing target fails with EEXIST; the kernel checks and renames in one step.
int SystemCalls::renameNoReplace(const char* from, const char* to) const {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int SystemCalls::renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) const {
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
}

int SystemCalls::renameExchangeAt(int firstFolder, const char* first, int secondFolder, const char* second) const {
    return ::renameat2(firstFolder, first, secondFolder, second, RENAME_EXCHANGE);
}

int SystemCalls::unlinkAt(int folder, const char* path, int flags) const {
    return ::unlinkat(folder, path, flags);
}

int SystemCalls::inodeGeneration(int fd, std::uint32_t& generation) const {
    // The kernel writes an int's worth.
    int value = 0;
    const int result = ::ioctl(fd, FS_IOC_GETVERSION, &value);
    // On failure the caller's generation stays untouched; a negative value keeps its bits, so -1
    // becomes 4294967295.
    if (result == 0) generation = static_cast<std::uint32_t>(value);
    return result;
}

bool SystemCalls::isDataless(const struct stat&) const { return false; }

std::optional<MaterializationPolicy> SystemCalls::threadMaterializationPolicy() const { return threadPolicy; }

bool SystemCalls::setThreadMaterializationPolicy(MaterializationPolicy policy) const {
    // Only remembered for this thread; no file call here consults it.
    threadPolicy = policy;
    return true;
}

const SystemCalls& systemCalls() {
    const SystemCalls* replaced = replacement.load(std::memory_order_acquire);
    return replaced != nullptr ? *replaced : systemTable();
}

// Holds a pointer, so calls must outlive the scope. Scopes must end in reverse order, as each puts
// back the table it found.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& calls)
    : previous_(replacement.exchange(&calls, std::memory_order_acq_rel)) {}

ScopedSystemCalls::~ScopedSystemCalls() { replacement.store(previous_, std::memory_order_release); }

}  // namespace support
