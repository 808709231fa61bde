#pragma once

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace crash_safety {

// Writes all of `bytes` to `fd` (the file at `to`), closes it and answers
// why it could not, or nothing. No sync.
inline std::string writeAllAndClose(int fd, const std::string& to, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string failure = to + ": " + std::strerror(errno);
            ::close(fd);
            return failure;
        }
        written += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 ? std::string() : to + ": " + std::strerror(errno);
}

// Writes a file as `cp`, a scanner or a download do: open, write, close,
// and no sync. Answers why it could not, or nothing.
inline std::string writeWithoutSync(const std::string& to, const std::string& bytes) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return to + ": " + std::strerror(errno);
    return writeAllAndClose(fd, to, bytes);
}

// Appends to a file as a writer that synced what it wrote so far and then
// writes on without a sync. Answers why it could not, or nothing.
inline std::string appendAfterASync(const std::string& to, const std::string& bytes) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const std::string failure = to + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return failure;
    }
    return writeAllAndClose(fd, to, bytes);
}

// Whether some of the file's written bytes are still only in memory:
// ext4 gives them no blocks until it writes them back (delayed
// allocation), and reports the extents still waiting as delayed. False
// where it has none, or where the file system cannot tell.
inline bool holdsBytesOnlyInMemory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr unsigned kExtents = 64;
    std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = kExtents;
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    if (!mapped) return false;
    for (unsigned index = 0; index < map->fm_mapped_extents; ++index)
        if (map->fm_extents[index].fe_flags & FIEMAP_EXTENT_DELALLOC) return true;
    return false;
}

}  // namespace crash_safety
