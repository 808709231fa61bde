/*
 * Creates a fresh private folder on the same device as a base path, and tells which file system
 * types are refused. itemReplacementDirectory gets a container from privateContainer, which
 * prefers the user's cache folder and falls back to the top of the base path's mount, and then
 * makes a uniquely named folder inside it. The folder helpers return false with the cause in
 * errno, and failWriting turns that into the thrown error, so nothing that changes errno may come
 * between the two.
 */
#include "media_compression/pdf_compression_item_replacement_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/paths.hpp"

namespace media_compression::PDFCompressionPrivateArtifactRoot {

namespace {

// An errno of 0 would describe success, so EACCES takes its place.
[[noreturn]] void failWriting(int error) { throw support::cocoaWriteError(error == 0 ? EACCES : error); }

// A path that cannot be examined counts as not on the device. lstat judges a symbolic link itself,
// not its target.
bool onDevice(const std::string& path, std::uint64_t device) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && static_cast<std::uint64_t>(status.st_dev) == device;
}

// A folder made 0700 when missing; whatever was there must be a real folder
// of this user that nobody else may change (`forbidden` 022) or also enter
// (077).
bool ownFolder(const std::string& path, mode_t forbidden) {
    // EEXIST is accepted so that a folder from an earlier run can be used again, after the checks
    // below. With lstat, a symbolic link at this path fails S_ISDIR.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & forbidden) != 0) {
        // lstat has succeeded, so errno holds no cause yet; callers hand it to failWriting.
        errno = EACCES;
        return false;
    }
    return true;
}

bool privateFolder(const std::string& path) { return ownFolder(path, 077); }

std::string cacheHome() {
    const char* configured = std::getenv("XDG_CACHE_HOME");
    // A relative or empty setting is passed over. An empty result makes privateContainer skip the
    // cache.
    if (configured != nullptr && configured[0] == '/') return configured;
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

// The nearest existing folder at or above the path.
std::string existingAncestor(std::string path) {
    struct stat status {};
    while (path != "/" && ::lstat(path.c_str(), &status) != 0) path = support::deletingLastPathComponent(path);
    return path;
}

std::string mountRoot(const std::string& base, std::uint64_t device) {
    std::string current = base;
    // Climbs while the parent is on the same device. For /mnt/data/a/b with a mount at /mnt/data,
    // it stops at /mnt/data because /mnt is on another device.
    while (current != "/") {
        const std::string parent = support::deletingLastPathComponent(current);
        if (!onDevice(parent, device)) break;
        current = parent;
    }
    return current;
}

std::string privateContainer(const std::string& basePath, std::uint64_t device) {
    const std::string cache = cacheHome();
    // The cache folder may not exist yet, so its nearest existing ancestor supplies the device.
    // Checking first avoids creating a cache folder on the wrong device.
    if (!cache.empty() && onDevice(existingAncestor(cache), device)) {
        try {
            support::createDirectories(cache);
        } catch (...) {
            // The mount root below still serves.
        }
        const std::string container = cache + "/Vaderuzuze/TemporaryItems";
        // The application's cache folder may be readable by others (a
        // toolkit makes it 0755); the container inside it may not.
        if (ownFolder(cache + "/Vaderuzuze", 022) && privateFolder(container) && onDevice(container, device))
            return container;
    }
    // The user ID in the name keeps users who share a mount root apart: user 1000 gets
    // .vaderuzuze-tmp-1000.
    const std::string top = support::appendingPathComponent(
        mountRoot(support::resolvingSymlinks(basePath), device), ".vaderuzuze-tmp-" + std::to_string(::geteuid()));
    if (!privateFolder(top)) failWriting(errno);
    const std::string container = top + "/TemporaryItems";
    if (!privateFolder(container)) failWriting(errno);
    if (!onDevice(container, device)) failWriting(EXDEV);
    return container;
}

}  // namespace

std::string itemReplacementDirectory(const std::string& basePath, std::uint64_t baseDevice) {
    std::string pattern;
    try {
        pattern = privateContainer(basePath, baseDevice) + "/.vz-item.XXXXXX";
    } catch (const support::Error&) {
        // A support error goes on unchanged; whatever else is thrown becomes a write error with
        // EACCES.
        throw;
    } catch (...) {
        failWriting(EACCES);
    }
    // mkdtemp overwrites the six X characters in place, so pattern then holds the path of the new
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr) failWriting(errno);
    return pattern;
}

bool isRefusedFileSystem(long fileSystemType) {
    static constexpr std::array<unsigned long, 5> refused = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x65735546,  // FUSE
    };
    // A type held as a negative 32-bit value is sign-extended in a 64-bit long. The mask turns
    // 0xFFFFFFFFFF534D42 back into 0xFF534D42, which the table can match.
    const auto type = static_cast<unsigned long>(fileSystemType) & 0xFFFFFFFFUL;
    for (const auto candidate : refused)
        if (type == candidate) return true;
    return false;
}

}  // namespace media_compression::PDFCompressionPrivateArtifactRoot
