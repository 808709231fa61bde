/*
 * Copies, writes, reads, removes and syncs files through POSIX calls and turns a failing errno
 * into a thrown error. The inner helpers hand back 0 or an errno value instead, so that a caller
 * can chain steps, unlink its half-made entry and only then throw. Durability takes two syncs in a
 * fixed order: first the file's bytes, then the folder that holds its name. Both go through
 * syncReliedOn, which decides which refusals still count as success.
 */
#include "support/file_manager.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "durable_sync.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace support {

namespace detail {

// Works on the text alone: "a.pdf" gives ".", "/a" gives "/", and "/a/b/" gives "/a/b", since a
// trailing slash is a separator like the others.
std::string parentFolder(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Callers read 0 as success, so a failed call that left errno at 0 is reported as EIO.
int lastError() { return errno != 0 ? errno : EIO; }

int syncFolder(const std::string& path) {
    UniqueFd fd(openCloexec(path.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd) return lastError();
    return syncReliedOn(fd.get());
}

}  // namespace detail

namespace {

using detail::lastError;
using detail::parentFolder;
using detail::syncFolder;

// Writes all bytes; returns 0 or errno.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take fewer bytes than asked: if 4 of 10 go out, the next round starts 4
        // further on with 6 left.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Returns 0 or errno.
int copyContents(int in, int out) {
    bool useCopyRange = true;
    std::vector<char> buffer;
    for (;;) {
        if (useCopyRange) {
            // Null offsets make the call use and advance both descriptors' own positions, so the
            // next round, and the fallback below too, goes on where the last one stopped.
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
                // Once refused, the kernel's copy is not tried again; the 1 MiB buffer is
                // allocated only now that read and write need it.
                useCopyRange = false;
                buffer.resize(1 << 20);
                continue;
            }
            return errno;
        }
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (int error = writeAll(out, buffer.data(), static_cast<std::size_t>(n))) return error;
    }
}

}  // namespace

// Looks at the name itself, so a dangling symbolic link exists here but not for
// existsFollowingLinks. Both also answer false when the lookup fails for another reason, such as a
// denied folder.
bool entryExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool existsFollowingLinks(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

void copyItemExclusive(const std::string& from, const std::string& to, CopyOptions options) {
    // O_NOFOLLOW turns a link away with ELOOP, reported as EINVAL. O_NONBLOCK keeps the open from
    // waiting on a FIFO without a writer before the file type is checked.
    UniqueFd in(openCloexec(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!in) throw cocoaReadError(errno == ELOOP ? EINVAL : errno);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) throw cocoaReadError(errno);
    if (!S_ISREG(status.st_mode)) throw cocoaError(CocoaCode::fileReadUnknown, EINVAL);

    // O_EXCL fails if the name is taken, so nothing is overwritten and the cleanup below may
    // unlink what it finds under its own name. Only the source's permission bits are passed on,
    // narrowed by the umask.
    UniqueFd out(openCloexec(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                             status.st_mode & 0777));
    if (!out) throw cocoaWriteError(errno);

    int error = copyContents(in.get(), out.get());
    if (error == 0 && options.preserveModificationTime) {
        // Has to follow the copy, because writing sets the modification time anew.
        struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(out.get(), times) != 0) error = errno;
    }
    // Asking for the folder's sync implies the file's: a name that survives a crash must not lead
    // to bytes that did not.
    if (error == 0 && (options.syncFile || options.syncFolder)) error = syncReliedOn(out.get());
    if (error == 0 && options.syncFolder) error = syncFolder(parentFolder(to));
    if (error != 0) {
        // The entry at `to` is the one this call created, still open here.
        ::unlink(to.c_str());
        throw cocoaWriteError(error);
    }
}

// Copies an open regular file into an open folder under a free name and returns the finished
// copy's status. The folder itself is not synced here, so the new name is not yet durable on
// return.
struct stat copyDescriptorIntoFolder(int from, int folder, const std::string& name) {
    struct stat status {};
    if (::fstat(from, &status) != 0) throw cocoaReadError(errno);
    if (!S_ISREG(status.st_mode)) throw cocoaError(CocoaCode::fileReadUnknown, EINVAL);
    // The copy starts at the descriptor's position, which earlier reads may have moved.
    if (::lseek(from, 0, SEEK_SET) != 0) throw cocoaReadError(errno);
    UniqueFd out(openatCloexec(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, status.st_mode & 0777));
    if (!out) throw cocoaWriteError(errno);
    struct stat written {};
    // Device and inode are noted before copying, so that the cleanup can tell this entry from
    // another one put under the name meanwhile.
    int error = ::fstat(out.get(), &written) == 0 ? copyContents(from, out.get()) : errno;
    if (error == 0) error = syncReliedOn(out.get());
    // Read again because the first status shows an empty file; the returned one has the final size
    // and times.
    if (error == 0 && ::fstat(out.get(), &written) != 0) error = errno;
    if (error != 0) {
        // Only the entry this call created goes, while the name is still its.
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == written.st_dev &&
            named.st_ino == written.st_ino)
            ::unlinkat(folder, name.c_str(), 0);
        throw cocoaWriteError(error);
    }
    return written;
}

void removeItem(const std::string& path) {
    if (::unlink(path.c_str()) != 0) throw cocoaWriteError(errno);
}

// A nonzero result does not mean the entry is still there: the unlink may have worked and only the
// folder's sync failed.
int removeEntryDurably(int folder, const char* name) {
    if (systemCalls().unlinkAt(folder, name, 0) != 0) return lastError();
    return syncReliedOn(folder);
}

int syncReliedOn(int fd) {
    if (systemCalls().fsync(fd) == 0) return 0;
    const int error = lastError();
    // A file system without a sync for this file or folder has nothing it
    // could still write there. Every other refusal leaves the bytes or the
    // names unknown on disk, however the file system is mounted: a
    // read-only view of a writable disk, or ext4 stopped on an error
    // (EROFS), may hold writes that never reached it.
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) return 0;
    return error;
}

void createDirectories(const std::string& path) {
    if (path.empty()) return;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return;
        throw cocoaWriteError(EEXIST);
    }
    std::string parent = parentFolder(path);
    // The parent of "/" is "/" and that of "." is ".", which ends the recursion. For "/a/b/c" with
    // only "/a" present, "/a/b" is made first.
    if (parent != path) createDirectories(parent);
    // Another process may create the folder after the first stat, so EEXIST is accepted and the
    // second stat checks that a folder stands there.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw cocoaWriteError(errno);
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw cocoaWriteError(EEXIST);
}

std::string readWholeFile(const std::string& path) {
    UniqueFd fd(openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd) throw cocoaReadError(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw cocoaReadError(errno);
    if (S_ISDIR(status.st_mode)) throw cocoaReadError(EISDIR);
    if (!S_ISREG(status.st_mode)) throw cocoaReadError(EINVAL);
    std::string contents;
    // The size only reserves memory; the loop reads to the end even if the file has grown or
    // shrunk.
    contents.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw cocoaReadError(errno);
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    return contents;
}

void writeFileAtomically(const std::string& path, std::string_view contents) {
    std::string folder = parentFolder(path);
    // Sits beside the target because rename cannot cross file systems. Without a slash, npos + 1
    // wraps to 0 and the whole path serves as the name.
    std::string temporary = folder + "/." + path.substr(path.rfind('/') + 1) + "." +
                            UUID::random().text() + ".tmp";
    UniqueFd fd(openCloexec(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!fd) throw cocoaWriteError(errno);
    int error = writeAll(fd.get(), contents.data(), contents.size());
    // Without this sync before the rename, a crash could leave the name on an empty or partial
    // file.
    if (error == 0) error = syncReliedOn(fd.get());
    fd.reset();
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw cocoaWriteError(error);
    }
    // The new contents stand under the name now, but only the folder's sync
    // makes the rename itself survive a crash.
    if (int syncError = syncFolder(folder)) throw cocoaWriteError(syncError);
}

void fsyncFile(const std::string& path) {
    UniqueFd fd(openCloexec(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) throw posixError(errno);
    if (int error = syncReliedOn(fd.get())) throw posixError(error);
}

void fsyncDirectory(const std::string& path) {
    if (int error = syncFolder(path)) throw posixError(error);
}

// A name is stored in its parent folder, so that is what gets synced; the file's own bytes need
// fsyncFile.
void makeEntryDurable(const std::string& path) { fsyncDirectory(parentFolder(path)); }

}  // namespace support
