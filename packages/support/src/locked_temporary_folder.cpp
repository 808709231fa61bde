#include "support/locked_temporary_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace support {
namespace {

// The folder opened without following a link, for its lock.
UniqueFd openFolder(const std::string& path) {
    return UniqueFd(openCloexec(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
}

bool isLeftoverName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    const std::string_view rest = name.substr(prefix.size());
    const auto uuid = UUID::parse(rest);
    return uuid && uuid->text() == rest;
}

void removeTree(const std::string& path) noexcept {
    std::error_code ignored;
    // remove_all removes a link inside as the link, never what it names.
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

std::string LockedTemporaryFolder::temporaryFolder() {
    if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && folder[0] == '/') return folder;
    return "/tmp";
}

LockedTemporaryFolder::LockedTemporaryFolder(std::string_view prefix)
    : url_(FileURL::fromPath(appendingPathComponent(temporaryFolder(), std::string(prefix) + UUID::random().text()),
                             true)) {}

LockedTemporaryFolder::~LockedTemporaryFolder() {
    // Removed while still locked: a sweep never sees it half removed.
    removeTree(url_.path());
}

void LockedTemporaryFolder::create() {
    // The mode is exact whatever the umask, which may only take bits away.
    if (::mkdir(url_.path().c_str(), S_IRWXU) != 0) throw cocoaWriteError(errno);
    lock_ = openFolder(url_.path());
    if (!lock_ || ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        lock_.reset();
        throw cocoaWriteError(error);
    }
}

int removeLeftoverTemporaryFolders(std::string_view prefix) noexcept {
    try {
        const std::string folder = LockedTemporaryFolder::temporaryFolder();
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
        if (!listing) return 0;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing.get()))
            if (isLeftoverName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
        int removed = 0;
        for (const std::string& name : names) {
            const std::string path = appendingPathComponent(folder, name);
            const UniqueFd held = openFolder(path);
            struct stat status {};
            if (!held || ::fstat(held.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
                status.st_uid != ::geteuid())
                continue;
            // A live run holds its folder locked; the lock of a run that
            // died went with its process.
            if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
            removeTree(path);
            ++removed;
        }
        return removed;
    } catch (...) {
        return 0;
    }
}

}  // namespace support
