#pragma once
// The file-system half of an update: the staging folder beside the install,
// the package unpacked into it under the rules a release must keep, the
// exchange of the new tree with the install, and the removal of what a
// cycle leaves behind.
#include <cstdint>
#include <functional>
#include <string>

#include "app_updater/install_root.hpp"
#include "app_updater/update_feed.hpp"
#include "support/unique_fd.hpp"

namespace app_updater {

inline constexpr std::uint64_t kMaximumReleaseEntries = 100'000;
inline constexpr std::uint64_t kMaximumReleaseBytes = std::uint64_t{4} << 30;

// P/.Vaderuzuze.update-<UUID>, 0700, made fresh for one cycle. It holds
// "archive" (the package as it arrives) and "tree" (the unpacked release;
// after the exchange, the old install).
class StagingFolder {
public:
    // Throws UpdateError(installFailed).
    static StagingFolder create(const InstallRoot& install);

    const std::string& path() const noexcept { return path_; }
    int descriptor() const noexcept { return folder_.get(); }
    std::string treePath() const { return path_ + "/tree"; }

    // The package file, made here and nowhere else (O_EXCL, 0600), open for
    // reading and writing.
    support::UniqueFd createArchive() const;

private:
    StagingFolder(std::string path, support::UniqueFd folder) : path_(std::move(path)), folder_(std::move(folder)) {}

    std::string path_;
    support::UniqueFd folder_;
};

// Unpacks the package read from `archive` (its start) into the staging
// folder's "tree" and checks what came out: only folders, regular files and
// relative links that stay inside; no name with ".." or a leading "/"; modes
// cut to 0755 or 0644; no owners, ACLs or extended attributes; at most
// kMaximumReleaseEntries entries and kMaximumReleaseBytes bytes; everything
// synced. The tree must hold Vaderuzuze/bin/vaderuzuze as a regular ELF
// file and a marker with the item's version and build. `onEntry` is called
// before each entry is written. Throws UpdateError(packageInvalid) for a
// package that breaks a rule, installFailed for a failing file system.
void unpackRelease(int archive, const StagingFolder& staging, const FeedItem& item,
                   const std::function<void()>& onEntry = {});

// Exchanges P/Vaderuzuze with the staging folder's tree/Vaderuzuze in one
// step and syncs both parents. The install's path never changes. Throws
// UpdateError: exchangeUnsupported when the file system cannot exchange,
// installFailed otherwise; the install is then unchanged.
void exchangeInstall(const InstallRoot& install, const StagingFolder& staging);

// Removes a folder and everything below it by a walk that never follows a
// link and never leaves the folder's device. Missing is fine.
void removeTree(const std::string& path);

// Removes every staging folder of the user's that a cycle left in P.
void removeLeftovers(const InstallRoot& install);

}  // namespace app_updater
