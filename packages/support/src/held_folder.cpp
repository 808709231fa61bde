#include "support/held_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "support/exclusive_rename.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace support {
namespace {

constexpr std::string_view kCreatingPrefix = ".creating-";

// The folder opened without following a link, for its lock.
UniqueFd openFolder(const std::string& path) {
    return UniqueFd(openCloexec(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
}

bool isHeldFolderName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    const std::string_view rest = name.substr(prefix.size());
    const auto uuid = UUID::parse(rest);
    return uuid && uuid->text() == rest;
}

// `path` names the very folder `held` is open on: no link, and no folder
// that took the name after it was opened.
bool leadsToHeldFolder(const std::string& path, int held) {
    struct stat holding {};
    struct stat named {};
    if (::fstat(held, &holding) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    if (!S_ISDIR(named.st_mode) || holding.st_dev != named.st_dev || holding.st_ino != named.st_ino) return false;
    return true;
}

// The hidden folder a creator killed between its mkdir and its rename left
// behind: this user's, older than any creation takes (a younger one may be
// a live creator's before its lock), held by no one, and empty, which rmdir
// alone proves: nothing anyone put there goes with it.
bool removeAbandonedCreation(const std::string& path, std::time_t now) {
    const UniqueFd folder = openFolder(path);
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0) return false;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return false;
    if (status.st_mtim.tv_sec > now - kAbandonedCreationSeconds) return false;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return false;
    return leadsToHeldFolder(path, folder.get()) && ::rmdir(path.c_str()) == 0;
}

int renamedIntoPlace(const std::string& from, const std::string& to) {
    const int error = renameExclusive(from, to);
    if (error != ENOTSUP) return error;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

int createHeldFolder(const std::string& parent, std::string_view name, UniqueFd& held) noexcept {
    try {
        const std::string creating =
            appendingPathComponent(parent, std::string(kCreatingPrefix) + UUID::random().text());
        // The mode is exact whatever the umask, which may only take bits away.
        if (::mkdir(creating.c_str(), S_IRWXU) != 0) return errno;
        UniqueFd folder = openFolder(creating);
        int error = 0;
        if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            error = errno;
        else
            error = renamedIntoPlace(creating, appendingPathComponent(parent, name));
        if (error != 0) {
            ::rmdir(creating.c_str());
            return error;
        }
        held = std::move(folder);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

bool removeHeldFolder(const std::string& path, int held) noexcept {
    if (!leadsToHeldFolder(path, held)) return false;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

int removeUnheldFolders(const std::string& parent, std::string_view prefix) noexcept {
    int removed = 0;
    try {
        const std::time_t now = std::time(nullptr);
        std::vector<std::string> names;
        std::vector<std::string> creations;
        {
            const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(parent.c_str()), &::closedir);
            if (!listing) return 0;
            while (const dirent* entry = ::readdir(listing.get())) {
                if (isHeldFolderName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
                else if (isHeldFolderName(entry->d_name, kCreatingPrefix)) creations.emplace_back(entry->d_name);
            }
        }
        for (const std::string& name : creations)
            if (removeAbandonedCreation(appendingPathComponent(parent, name), now)) ++removed;
        for (const std::string& name : names) {
            const std::string path = appendingPathComponent(parent, name);
            const UniqueFd folder = openFolder(path);
            struct stat status {};
            if (!folder || ::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
                status.st_uid != ::geteuid())
                continue;
            // A live creator holds its folder locked; the lock of one that
            // died went with its process.
            if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
            if (removeHeldFolder(path, folder.get())) ++removed;
        }
    } catch (...) {
    }
    return removed;
}

}  // namespace support
