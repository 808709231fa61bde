#pragma once
// Work folders held by their creator: a folder in a place that other
// processes of the user, and other users, share (the temporary folder),
// locked (flock on the folder itself) for as long as its creator works in
// it. A folder whose lock is free belongs to a creator that is gone, and a
// sweep may remove it; the folders of live creators, in this or any other
// process, stay.
//
// A sweep must never find a live folder before its lock: between a mkdir
// and the flock after it, a sweep would take a fresh folder for one left
// behind. So the folder is made and locked under a hidden name that no
// sweep takes (".creating-" and a new UUID), and only then renamed to its
// own name. A creator killed between the two leaves that empty hidden
// folder behind, which a sweep removes once it is older than any creation
// takes.
#include <string>
#include <string_view>

#include "support/unique_fd.hpp"

namespace support {

// Makes the folder `name` in `parent` for its owner alone (mkdir 0700),
// and hands back in `held` a descriptor on it that holds its lock, opened
// without following a link. Returns 0, or the errno of the step that
// failed, with nothing left behind: EEXIST when the name is taken. A file
// system that cannot rename exclusively gets the plain rename: the name is
// one no other process can have seen.
int createHeldFolder(const std::string& parent, std::string_view name, UniqueFd& held) noexcept;

// Removes the folder at `path` with everything in it (links inside as
// links, never what they name), only while `path` names the very folder
// `held` is open on. Whether it was removed; failures leave it.
bool removeHeldFolder(const std::string& path, int held) noexcept;

// No creator takes so long from the mkdir of its hidden folder to the lock
// on it: an unheld hidden folder last changed earlier was left by a creator
// that died.
inline constexpr long kAbandonedCreationSeconds = 600;

// Removes the folders in `parent` named `prefix` and an upper-case UUID
// that are owned by this user and that no one holds: never a link, an
// entry of another user, or a folder that took the name after it was
// looked at. Removes as well the hidden folders of creators killed before
// their rename, of any prefix: this user's, empty, unheld and unchanged
// for kAbandonedCreationSeconds. Returns how many it removed; never throws.
int removeUnheldFolders(const std::string& parent, std::string_view prefix) noexcept;

}  // namespace support
