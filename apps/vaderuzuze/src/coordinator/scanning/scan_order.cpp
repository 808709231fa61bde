/*
 * Ranks watched folders for a scan pass: inboxes before archives, then inboxes by ascending
 * priority number, then longer paths first.
 */
#include "coordinator/inbox_coordinator.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {

bool InboxCoordinator::rootOrder(const LibraryRoot& lhs, const LibraryRoot& rhs) {
    using document_library::LibraryRootRole;
    if (lhs.role != rhs.role) return lhs.role == LibraryRootRole::inbox;
    if (lhs.role == LibraryRootRole::inbox && lhs.schedule.inboxPriority != rhs.schedule.inboxPriority)
        return lhs.schedule.inboxPriority < rhs.schedule.inboxPriority;
    const std::string lhsPath = lhs.url.path();
    const std::string rhsPath = rhs.url.path();
    // Length in user-perceived characters: the deeper folder comes first.
    const auto lhsLength = support::graphemeCount(lhsPath);
    const auto rhsLength = support::graphemeCount(rhsPath);
    // At equal rank "/a/b/c" (6) precedes "/a/b" (4).
    if (lhsLength != rhsLength) return lhsLength > rhsLength;
    // Settles equal lengths by bytes; identical paths compare false both ways, as a sort's strict
    // ordering requires.
    return lhsPath < rhsPath;
}

}  // namespace vaderuzuze
