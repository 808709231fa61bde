#include "support/folder_identity.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/file_identity.hpp"

namespace support {
namespace {

// File systems whose mount source names the same share on every mount,
// while their device numbers are handed out anew each time.
bool sharedOverNetwork(std::string_view type) {
    static constexpr std::array<std::string_view, 11> kTypes = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "davfs"};
    for (const std::string_view known : kTypes)
        if (type == known) return true;
    return type == "fuse" || type.starts_with("fuse.");
}

// File systems that hand out inode numbers anew at each mount (FAT and
// exFAT number all but the root from a counter; FUSE file systems, NTFS
// through FUSE among them, as their daemon likes).
bool inodesRenumberedAtMount(std::string_view type) {
    return type == "vfat" || type == "msdos" || type == "exfat" || type == "fuseblk" || type == "fuse" ||
           type.starts_with("fuse.");
}

// mountinfo writes space, tab, newline and backslash in paths as "\ooo".
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t index = 0; index < field.size(); ++index) {
        const std::string_view digits = field.substr(index + 1, 3);
        if (field[index] == '\\' && digits.size() == 3 &&
            digits.find_first_not_of("01234567") == std::string_view::npos) {
            text += static_cast<char>(std::strtol(std::string(digits).c_str(), nullptr, 8));
            index += 3;
            continue;
        }
        text += field[index];
    }
    return text;
}

struct MountEntry {
    std::string mountPoint;
    std::string type;
    std::string source;
};

// "major:minor", as mountinfo writes a device.
std::string deviceText(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

bool isPathPrefix(const std::string& prefix, const std::string& path) {
    if (prefix == "/") return true;
    return path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The mount of the device that holds `path`: of several (bind mounts), the
// one whose mount point is the longest prefix of the folder's real path.
std::optional<MountEntry> mountHolding(const std::string& path, dev_t device, const std::string& mountInfo) {
    std::ifstream table(mountInfo);
    if (!table) return std::nullopt;
    char resolved[PATH_MAX];
    const std::string realPath = ::realpath(path.c_str(), resolved) ? resolved : path;
    const std::string wanted = deviceText(device);
    std::optional<MountEntry> best;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint) || numbers != wanted) continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        MountEntry entry;
        if (!(fields >> entry.type >> entry.source)) continue;
        entry.mountPoint = unescaped(mountPoint);
        entry.source = unescaped(entry.source);
        const bool holds = isPathPrefix(entry.mountPoint, realPath);
        if (!best || (holds && (!isPathPrefix(best->mountPoint, realPath) ||
                                entry.mountPoint.size() > best->mountPoint.size())))
            best = std::move(entry);
    }
    return best;
}

// The name of the by-UUID link that leads to the block device `device`.
std::optional<std::string> uuidOfDevice(dev_t device, const std::string& folder) {
    DIR* links = ::opendir(folder.c_str());
    if (!links) return std::nullopt;
    std::optional<std::string> uuid;
    while (const dirent* entry = ::readdir(links)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (::stat((folder + "/" + name).c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) continue;
        if (status.st_rdev == device) {
            uuid = name;
            break;
        }
    }
    ::closedir(links);
    return uuid;
}

std::optional<std::string> fieldOf(std::string_view identity, std::string_view key) {
    std::size_t start = 0;
    while (start <= identity.size()) {
        std::size_t end = identity.find(';', start);
        if (end == std::string_view::npos) end = identity.size();
        const std::string_view field = identity.substr(start, end - start);
        if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == '=')
            return std::string(field.substr(key.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 4> kFileSystemKeys = {"uuid", "source", "fsid", "device"};

// The kind of field that decides, when both carry one.
std::optional<std::string_view> decidingKey(std::string_view recorded, std::string_view current) {
    for (const std::string_view key : kFileSystemKeys)
        if (fieldOf(recorded, key) && fieldOf(current, key)) return key;
    return std::nullopt;
}

}  // namespace

namespace {

std::optional<std::string> identityText(const struct stat& status, const struct statfs* fileSystem,
                                        const std::string& path, const MountSources& sources) {
    std::vector<std::string> fields;
    const std::optional<MountEntry> mount = mountHolding(path, status.st_dev, sources.mountInfo);
    if (mount && sharedOverNetwork(mount->type)) {
        fields.push_back("source=" + mount->type + ":" + mount->source);
    } else if (const auto uuid = uuidOfDevice(status.st_dev, sources.volumesByUUID)) {
        fields.push_back("uuid=" + *uuid);
    }
    if (mount) fields.push_back("type=" + mount->type);
    if (fileSystem) {
        unsigned int words[2];
        static_assert(sizeof(words) == sizeof(fileSystem->f_fsid));
        std::memcpy(words, &fileSystem->f_fsid, sizeof(words));
        if (words[0] != 0 || words[1] != 0) {
            char text[32];
            std::snprintf(text, sizeof(text), "%08x%08x", words[0], words[1]);
            fields.push_back(std::string("fsid=") + text);
        }
    }
    fields.push_back("device=" + deviceText(status.st_dev));
    fields.push_back("inode=" + std::to_string(status.st_ino));

    std::string text;
    for (const std::string& field : fields) {
        if (!text.empty()) text += ';';
        text += field;
    }
    return text;
}

}  // namespace

std::optional<std::string> folderIdentityText(const std::string& path, const MountSources& sources) {
    const std::optional<struct stat> found = statPath(path);
    if (!found) return std::nullopt;
    struct statfs fileSystem {};
    const bool known = ::statfs(path.c_str(), &fileSystem) == 0;
    return identityText(*found, known ? &fileSystem : nullptr, path, sources);
}

std::optional<std::string> folderIdentityText(int folder, const std::string& path, const MountSources& sources) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) return std::nullopt;
    struct statfs fileSystem {};
    const bool known = ::fstatfs(folder, &fileSystem) == 0;
    return identityText(status, known ? &fileSystem : nullptr, path, sources);
}

bool sameFileSystem(std::string_view recorded, std::string_view current) {
    const std::optional<std::string_view> key = decidingKey(recorded, current);
    return key && fieldOf(recorded, *key) == fieldOf(current, *key);
}

bool sameFolder(std::string_view recorded, std::string_view current) {
    if (!sameFileSystem(recorded, current)) return false;
    // A share may number its entries anew on every mount, and so may some
    // local file systems; a record made before the type was kept is read
    // by the type the same file system has now.
    if (*decidingKey(recorded, current) == "source") return true;
    const std::optional<std::string> type = fieldOf(current, "type") ? fieldOf(current, "type") : fieldOf(recorded, "type");
    if (type && inodesRenumberedAtMount(*type)) return true;
    return fieldOf(recorded, "inode") == fieldOf(current, "inode");
}

}  // namespace support
