/*
 * Turns stat data into text stamps and reads them back, so that two states of a file can be
 * compared as strings. A stamp holds device and inode, then size, modification time and change
 * time, as decimal numbers joined by colons. The writer and both readers rely on this order and
 * must change together. The other helpers compare times and query the system, with nullopt when it
 * gives no answer.
 */
#include "support/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

#include "support/system_calls.hpp"

namespace support {
namespace {
// Called with unsigned long long or long long only; 24 bytes hold either.
template <typename Integer>
void appendNumber(std::string& out, Integer value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}
}  // namespace

std::string fileIdentityText(const struct stat& status) {
    std::string text;
    appendNumber(text, static_cast<unsigned long long>(status.st_dev));
    text.push_back(':');
    appendNumber(text, static_cast<unsigned long long>(status.st_ino));
    return text;
}

// Device 5, inode 12, 300 bytes, modified at 100.5 s and changed at 101 s give
// "5:12:300:100:500000000:101:0". Nanoseconds are not padded, so they are a count and not a
// decimal fraction.
std::string fileStampText(const struct stat& status) {
    std::string text = fileIdentityText(status);
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_size));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_mtim.tv_sec));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_mtim.tv_nsec));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_ctim.tv_sec));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_ctim.tv_nsec));
    return text;
}

// Splits at the second colon: "5:12:300:…" gives "5:12" and the rest. The parts point into the
// stamp's characters, which must outlive them. With fewer than two colons, or nothing after the
// second, both are empty.
FileStampParts fileStampParts(std::string_view stamp) {
    const std::size_t device = stamp.find(':');
    const std::size_t inode = device == std::string_view::npos ? device : stamp.find(':', device + 1);
    if (inode == std::string_view::npos || inode + 1 >= stamp.size()) return {};
    return {stamp.substr(0, inode), stamp.substr(inode + 1)};
}

std::optional<FileStampTimes> fileStampTimes(std::string_view stamp) {
    // "size:mtime_s:mtime_ns:ctime_s:ctime_ns" after the identity.
    std::string_view rest = fileStampParts(stamp).sizeAndTimes;
    // Four numbers must each be followed by a colon, and nothing may follow the fifth. The size is
    // checked as a number but not returned. A malformed stamp has empty parts and fails at the
    // first number.
    long long fields[5] = {};
    for (std::size_t index = 0; index < 5; ++index) {
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), fields[index]);
        if (error != std::errc() || end == rest.data()) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (index < 4) {
            if (rest.empty() || rest.front() != ':') return std::nullopt;
            rest.remove_prefix(1);
        }
    }
    if (!rest.empty()) return std::nullopt;
    const auto time = [](long long seconds, long long nanoseconds) -> std::optional<struct timespec> {
        // Seconds may be negative, but nanoseconds count forward from them: -1 and 500000000 mean
        // half a second before 1970.
        if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) return std::nullopt;
        struct timespec value {};
        value.tv_sec = static_cast<time_t>(seconds);
        value.tv_nsec = static_cast<long>(nanoseconds);
        return value;
    };
    const std::optional<struct timespec> modified = time(fields[1], fields[2]);
    const std::optional<struct timespec> changed = time(fields[3], fields[4]);
    if (!modified || !changed) return std::nullopt;
    return FileStampTimes{*modified, *changed};
}

// Equal times count as no later. Nanoseconds decide only within the same second, which relies on
// them being below one second.
bool noLaterThan(const struct timespec& time, const struct timespec& limit) {
    if (time.tv_sec != limit.tv_sec) return time.tv_sec < limit.tv_sec;
    return time.tv_nsec <= limit.tv_nsec;
}

std::optional<struct timespec> birthTime(int fd) {
    struct statx status {};
    // AT_EMPTY_PATH makes statx describe `fd` itself. Success alone is not enough: a file system
    // without birth times leaves STATX_BTIME out of the returned mask.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &status) != 0 ||
        (status.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(status.stx_btime.tv_sec);
    time.tv_nsec = static_cast<long>(status.stx_btime.tv_nsec);
    return time;
}

std::optional<std::uint32_t> inodeGeneration(int fd) {
    std::uint32_t generation = 0;
    if (systemCalls().inodeGeneration(fd, generation) != 0) return std::nullopt;
    return generation;
}

// Describes a symbolic link itself, whereas statPath follows it to its target. In both, nullopt
// stands for any failure, not only for a missing file.
std::optional<struct stat> lstatPath(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

std::optional<struct stat> statPath(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

}  // namespace support
