#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

// The readability rule plus the folder's permission to change files: what
// the inbox may not read it may not change either, and a watched folder
// that allows no changes keeps its files where and as they are.
bool InboxCoordinator::canModify(const LibraryItem& item) const {
    if (!canReadContent(item.sourceURL, item.rootID)) return false;
    const auto folder = deepestContainingRoot(state_.roots(), item.sourceURL);
    return !folder || folder->allowsMutations;
}

}  // namespace vaderuzuze
