#pragma once
// The identity and stamp texts of a file. Every engine that records or
// compares them goes through these two functions: the scan recognises the
// filing engine's outputs by comparing the texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace support {

// "device:inode" in unsigned decimal. Linux device numbers are 64-bit; every
// real device is below 2^31, where this equals the older signed form.
std::string fileIdentityText(const struct stat& status);

// "dev:ino:size:mtime_s:mtime_ns:ctime_s:ctime_ns", plain decimal, from lstat.
std::string fileStampText(const struct stat& status);

// A stamp's "dev:ino", and its size and times after it; both empty for a
// text that is not a stamp.
struct FileStampParts {
    std::string_view identity;
    std::string_view sizeAndTimes;
};
FileStampParts fileStampParts(std::string_view stamp);

// The modification and change times a stamp holds; none for a text that
// is not a stamp.
struct FileStampTimes {
    struct timespec modified;
    struct timespec changed;
};
std::optional<FileStampTimes> fileStampTimes(std::string_view stamp);

// Whether `time` lies no later than `limit`.
bool noLaterThan(const struct timespec& time, const struct timespec& limit);

// When the file open as `fd` was made, where its file system keeps that;
// none where it does not, or cannot tell.
std::optional<struct timespec> birthTime(int fd);

// The generation of the inode open as `fd`, through the system-call
// table; none where its file system keeps none, or cannot tell.
std::optional<std::uint32_t> inodeGeneration(int fd);

// lstat(2) with EINTR handled; nullopt with errno set on failure.
std::optional<struct stat> lstatPath(const std::string& path);
std::optional<struct stat> statPath(const std::string& path);

}  // namespace support
