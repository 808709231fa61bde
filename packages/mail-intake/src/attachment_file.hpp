#pragma once
// The file side of an attachment's import: the check that its folder is
// reached through no symbolic link, the exclusive write under a hidden name
// and the rename to the final one, the examination of an entry already
// standing there, and the folder's sync.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail_intake/import_crash_seam.hpp"

namespace mail_intake::attachment_file {

// invalidResponse when a component of the standardized folder path is a
// symbolic link (a dangling one too) or cannot be examined. The walk ends at
// the first missing component: what follows is created afterwards.
void requireNoSymbolicLink(const std::string& standardizedFolder);

struct Target {
    std::string folder;
    // "gmail-<key>.pdf"
    std::string name;
    std::string key;
};

// Puts the bytes at the target's name, or accepts an identical regular file
// already there. An entry proven to be someone else's (no regular file,
// another size, unreadable to this user, other bytes) is a
// RefusedAttachment (importConflict, foreignFile, the target's name); an
// entry that cannot be examined, a failed write or sync importConflict. The hidden file of this call is gone
// on every way out except a kill; hidden leftovers of the same key from
// earlier calls are removed first.
void place(const Target& target, std::string_view data, const std::string& digest, std::stop_token stop,
           const std::function<void(ImportCrashPoint)>& reach);

// No import writes for so long: a hidden file older than this was left by
// an import that was killed.
inline constexpr std::chrono::minutes kStalePartAge{15};

// Removes the hidden files of killed imports from the folder: this
// program's ".gmail-<key>.<UUID>.part" names, regular files of this user,
// older than kStalePartAge. Nothing else is touched; failures are left for
// the next pass.
void removeStaleParts(const std::string& folder, std::chrono::system_clock::time_point now);

// Nothing stands at the name in the folder, not even a dangling link.
// False also when that cannot be told.
bool isVacant(const std::string& folder, const std::string& name);

// open(O_RDONLY|O_DIRECTORY) and fsync; importConflict on any failure.
void syncFolder(const std::string& folder);

}  // namespace mail_intake::attachment_file
