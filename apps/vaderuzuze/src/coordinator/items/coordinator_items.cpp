// The coordinator's item actions and rules, as the screens and the scan
// call them: each hands over to the items feature.
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/items/content_revisions.hpp"
#include "coordinator/items/readable_content.hpp"

namespace vaderuzuze {

// Not a coroutine itself: it returns the task itemActions_ makes, so the item is moved along,
// because this parameter ends with the call.
QCoro::Task<bool> InboxCoordinator::persist(LibraryItem item) {
    return itemActions_.persist(std::move(item));
}

QCoro::Task<> InboxCoordinator::undo(LibraryItem item) { return itemActions_.undo(std::move(item)); }

QCoro::Task<> InboxCoordinator::retry(LibraryItem item, CancellationFlag cancellation) {
    return itemActions_.retry(std::move(item), std::move(cancellation));
}

QCoro::Task<> InboxCoordinator::recognizeText(LibraryItem item) {
    return itemActions_.recognizeText(std::move(item));
}

// Judged by the roots state_ holds at the time of the call, so an earlier answer may not hold once
// they change.
bool InboxCoordinator::canReadContent(const support::FileURL& url,
                                      const std::optional<support::UUID>& rootID) const {
    return readable_content::canRead(state_.roots(), url, rootID);
}

bool InboxCoordinator::canRetry(const LibraryItem& item) const {
    return readable_content::canRetry(state_.roots(), item);
}

// A readable file follows its deepest containing root: if /a allows changes but /a/b does not,
// /a/b/c.pdf gives false. A readable file in no root gives true.
bool InboxCoordinator::canModify(const LibraryItem& item) const {
    return readable_content::canModify(state_.roots(), item);
}

std::optional<InboxCoordinator::LibraryRoot> InboxCoordinator::deepestContainingRoot(
    const std::vector<LibraryRoot>& roots, const support::FileURL& url) {
    return readable_content::deepestContainingRoot(roots, url);
}

std::optional<InboxCoordinator::LibraryItem> InboxCoordinator::preservingUnchangedContent(
    const LibraryItem& item, const ObservedPDF& observed, const FingerprintCapture& capture) {
    // The qualified name reaches the free function; without it the call would find this member
    // first and recurse without end.
    return vaderuzuze::preservingUnchangedContent(item, observed, capture);
}

}  // namespace vaderuzuze
