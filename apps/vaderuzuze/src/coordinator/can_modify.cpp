#include "coordinator/containing_root.hpp"
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

// The readability rule plus the folder's permission to change files: an
// excluded file, a paused folder, a folder that allows no changes and an
// archive folder without plausibility check keep their files untouched.
bool InboxCoordinator::canModify(const LibraryItem& item) const {
    if (liesInExcludedFolder(item.sourceURL, roots_)) return false;
    const LibraryRoot* folder = deepestContainingRoot(item.sourceURL, roots_);
    if (!folder) return !item.rootID;
    if (!folder->enabled || !folder->allowsMutations) return false;
    if (folder->role == document_library::LibraryRootRole::inbox) return true;
    return folder->archivePlausibilityEnabled;
}

}  // namespace vaderuzuze
