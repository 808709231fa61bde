#include "support/exclusive_rename_volumes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/statfs.h>

#include "support/error.hpp"

namespace support {
namespace {

constexpr std::array<std::uint64_t, 7> kExclusiveRenameFileSystemTypes = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0xF2F52010,  // f2fs
    0x794C7630,  // overlayfs
    0xCA451A4E,  // bcachefs
};

}  // namespace

std::span<const std::uint64_t> exclusiveRenameFileSystemTypes() { return kExclusiveRenameFileSystemTypes; }

bool fileSystemTypeRenamesExclusively(std::uint64_t fileSystemType) {
    return std::find(kExclusiveRenameFileSystemTypes.begin(), kExclusiveRenameFileSystemTypes.end(),
                     fileSystemType) != kExclusiveRenameFileSystemTypes.end();
}

bool volumeSupportsExclusiveRenaming(const std::string& folder) {
    struct statfs status {};
    int result;
    do {
        result = ::statfs(folder.c_str(), &status);
    } while (result != 0 && errno == EINTR);
    if (result != 0) throwPOSIX(errno != 0 ? errno : EIO);
    // f_type is a signed word whose magic numbers are unsigned 32-bit values.
    return fileSystemTypeRenamesExclusively(static_cast<std::uint32_t>(status.f_type));
}

}  // namespace support
