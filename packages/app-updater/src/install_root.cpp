/*
 * Composes and parses the marker text and decides whether the running copy may replace itself.
 * inspectInstallRoot resolves the executable, then checks the folder names, the root, the marker
 * and the parent, and throws at the first refusal. The walk over the whole tree comes last, after
 * the cheap checks. readMarker only fetches the bytes; parseMarker judges their form.
 */
#include "app_updater/install_root.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app_updater/update_error.hpp"
#include "app_updater/update_feed.hpp"
#include "support/unique_fd.hpp"

namespace app_updater {
namespace {

constexpr std::size_t kMaximumMarkerBytes = 4096;

// nftw takes no context; one inspection runs per thread at a time.
thread_local uid_t ownerWanted = 0;
thread_local bool foreignEntry = false;

// A nonzero result ends the walk at once. The kind is tested first because after FTW_NS the status
// holds nothing usable; FTW_DNR marks a folder whose contents cannot be read and so cannot be
// checked.
int checkOwner(const char*, const struct stat* status, int kind, FTW*) {
    if (kind == FTW_NS || kind == FTW_DNR) return 2;
    if (status->st_uid != ownerWanted) {
        foreignEntry = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::string markerText(const InstallMarker& marker) {
    return "version=" + marker.version + "\nbuild=" + std::to_string(marker.build) + "\n";
}

// The two lines may come in either order, but each must end in a line feed:
// "version=1.2\nbuild=7\n" gives 1.2 and 7, while the same text without its last line feed gives
// none. An unknown line refuses the whole text.
std::optional<InstallMarker> parseMarker(std::string_view text) {
    InstallMarker marker;
    bool sawVersion = false, sawBuild = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.starts_with("version=") && !sawVersion) {
            marker.version = std::string(line.substr(8));
            sawVersion = !marker.version.empty();
        } else if (line.starts_with("build=") && !sawBuild) {
            const auto build = parseBuildNumber(line.substr(6));
            if (!build) return std::nullopt;
            marker.build = *build;
            sawBuild = true;
        } else {
            return std::nullopt;
        }
    }
    if (!sawVersion || !sawBuild) return std::nullopt;
    return marker;
}

std::optional<InstallMarker> readMarker(int folder) {
    // O_NONBLOCK keeps the open from waiting when a FIFO lies at this path; the regular-file test
    // below then refuses it.
    support::UniqueFd file(::openat(folder, kMarkerPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > kMaximumMarkerBytes)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t count = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        // Zero here means the file became shorter than fstat reported; a partial text is refused,
        // not parsed.
        if (count <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(count);
    }
    return parseMarker(text);
}

InstallRoot inspectInstallRoot(const std::string& executable) {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::canonical(executable, failed);
    if (failed) throw UpdateError(InstallRefusal::notAUserInstall);
    const std::filesystem::path bin = program.parent_path();
    const std::filesystem::path root = bin.parent_path();
    if (program.filename() != "vaderuzuze" || bin.filename() != "bin" || root.filename() != kInstallFolderName ||
        root.parent_path() == root)
        throw UpdateError(InstallRefusal::notAUserInstall);
    // For /home/u/.local/opt/Vaderuzuze/bin/vaderuzuze the root is /home/u/.local/opt/Vaderuzuze
    // and the parent /home/u/.local/opt.
    InstallRoot install{root.string(), root.parent_path().string()};

    const uid_t user = ::geteuid();
    struct stat status {};
    if (::lstat(install.root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw UpdateError(InstallRefusal::unreadable);
    if (status.st_uid != user) throw UpdateError(InstallRefusal::notOwnedByUser);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw UpdateError(InstallRefusal::writableByOthers);

    support::UniqueFd rootFolder(::open(install.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!rootFolder) throw UpdateError(InstallRefusal::unreadable);
    if (!readMarker(rootFolder.get())) throw UpdateError(InstallRefusal::noMarker);

    if (::lstat(install.parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw UpdateError(InstallRefusal::unreadable);
    if (status.st_uid != user) throw UpdateError(InstallRefusal::notOwnedByUser);
    if ((status.st_mode & S_IWUSR) == 0) throw UpdateError(InstallRefusal::parentNotWritable);

    // Both are set before each walk, since the thread keeps the values of an earlier inspection.
    ownerWanted = user;
    foreignEntry = false;
    // FTW_PHYS reports a link itself, so its own owner counts and not its target's; FTW_MOUNT
    // keeps the walk on the root's file system.
    const int walked = ::nftw(install.root.c_str(), &checkOwner, 16, FTW_PHYS | FTW_MOUNT);
    // Tested before the result: a foreign owner also makes the walk return 1 and would otherwise
    // be reported as unreadable.
    if (foreignEntry) throw UpdateError(InstallRefusal::notOwnedByUser);
    if (walked != 0) throw UpdateError(InstallRefusal::unreadable);
    return install;
}

}  // namespace app_updater
