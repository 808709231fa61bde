#include <algorithm>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

bool InboxCoordinator::isArchiveReview(const LibraryItem& item) const {
    using document_library::LibraryItemState;
    if (item.state != LibraryItemState::ready && item.state != LibraryItemState::review) return false;
    if (!item.rootID) return false;
    return std::any_of(roots_.begin(), roots_.end(), [&](const LibraryRoot& root) {
        return root.id == *item.rootID && root.role == document_library::LibraryRootRole::archive;
    });
}

}  // namespace vaderuzuze
