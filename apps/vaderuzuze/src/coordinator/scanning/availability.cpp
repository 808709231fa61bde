// A ready or review item whose file a complete inventory no longer lists
// must not be filed from a file that is gone: it goes back to waiting and
// loses its fingerprint until the file shows up and is read again.
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {

using document_library::LibraryItemState;
using document_library::LibraryRootRole;

QCoro::Task<> InboxCoordinator::markUnavailable(LibraryRoot root, std::set<support::FileURL> found,
                                                std::int64_t generation) {
    if (!store_) co_return;
    // Archive folders without plausibility checks are an inventory only.
    if (root.role == LibraryRootRole::archive && !root.archivePlausibilityEnabled) co_return;

    // The list as published now; a reload meanwhile publishes a new one.
    const auto candidates = state_.sharedItems();
    for (const LibraryItem& item : *candidates) {
        if (item.state != LibraryItemState::review && item.state != LibraryItemState::ready) continue;
        if (item.operationID) continue;
        if (scanGeneration_ != generation) co_return;
        // A nested watched folder answers for its own files.
        const auto folder = deepestContainingRoot(state_.roots(), item.sourceURL);
        if (!folder || folder->id != root.id) continue;
        if (!canReadContent(item.sourceURL, item.rootID)) continue;
        if (found.count(item.sourceURL.standardized()) != 0) continue;

        LibraryItem unavailable = item;
        unavailable.state = LibraryItemState::waiting;
        unavailable.fingerprint.reset();
        unavailable.reason = "Quelle im aktuellen Scan nicht verf\u00FCgbar \u00B7 erneut pr\u00FCfen";
        auto save = [store = store_, unavailable] { store->saveItem(unavailable); };
        co_await onInboxWorker(save);
    }
}

}  // namespace vaderuzuze
