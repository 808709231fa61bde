#pragma once
// Which file systems rename without replacing (renameat2 with
// RENAME_NOREPLACE), decided from the file-system type alone, so that a
// check before filing reads nothing but the folder's status and writes
// nothing. A type joins the list only after the flag was seen to work on
// it; an unknown type counts as unable.
#include <cstdint>
#include <span>
#include <string>

namespace support {

// statfs f_type values: ext2/3/4, xfs, btrfs, tmpfs, f2fs, overlayfs,
// bcachefs. ZFS stays out: OpenZFS 2.1 refuses the flag with EINVAL.
std::span<const std::uint64_t> exclusiveRenameFileSystemTypes();

bool fileSystemTypeRenamesExclusively(std::uint64_t fileSystemType);

// The answer for the file system that holds the folder. Throws the POSIX
// error of statfs(2) when the folder's file system cannot be asked.
bool volumeSupportsExclusiveRenaming(const std::string& folder);

}  // namespace support
