#pragma once
// Which folder on which file system a path names, told by what survives the
// file system being mounted again: a USB stick in another port, an image on
// another loop device or a share mounted anew gets a new device number, but
// keeps its UUID, the statfs identity its file system derives from that
// UUID, or, for a network share, its mount source. The device number alone
// is kept only as the last resort, where the file system offers nothing
// else.
//
// The text is a list of "key=value" fields joined by ";", each present only
// where it could be read: "uuid" (the /dev/disk/by-uuid link of the block
// device), "source" (file-system type and mount source of a network or
// FUSE share), "type" (the file system's type, from the mount table),
// "fsid" (statfs f_fsid, hexadecimal), "device" ("major:minor") and "inode"
// (the folder's own inode number). Records keep it as text; only the
// functions here read it.
#include <optional>
#include <string>
#include <string_view>

namespace support {

// Where the system tells about mounts and block devices; tests point them
// at files of their own.
struct MountSources {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string volumesByUUID = "/dev/disk/by-uuid";
};

// The identity of the folder at `path` (followed through links, as the
// system opens it). None, with errno set, when the folder cannot be
// examined; a mount table or UUID folder that cannot be read only leaves
// its fields out.
std::optional<std::string> folderIdentityText(const std::string& path, const MountSources& sources = {});
// The same for a folder held open: the descriptor's own file system and
// inode, so that what is proven is the folder the descriptor writes into,
// whatever is mounted at `path` by now. `path` only finds the mount.
std::optional<std::string> folderIdentityText(int folder, const std::string& path, const MountSources& sources = {});

// Whether two identities name one file system: the first kind of field that
// both carry, in the order uuid, source, fsid, device, decides; with none in
// common they do not.
bool sameFileSystem(std::string_view recorded, std::string_view current);

// The same file system and, where the folder's inode number is stable
// across mounts, the same folder on it: a folder removed and made again at
// its path is another folder. Shares, FAT and exFAT volumes and FUSE file
// systems number their entries anew at every mount: there the file system
// alone decides.
bool sameFolder(std::string_view recorded, std::string_view current);

}  // namespace support
