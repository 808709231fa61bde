// A ready or review item whose file a complete inventory no longer lists
// must not be filed from a file that is gone: it goes back to waiting and
// loses its fingerprint until the file shows up and is read again.
#include <algorithm>
#include <string>
#include <string_view>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "document_library/document_library_store.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {

using document_library::LibraryItemState;
using document_library::LibraryRootRole;

QCoro::Task<> InboxCoordinator::markUnavailable(LibraryRoot root, std::set<support::FileURL> found,
                                                std::int64_t generation) {
    if (!store_) co_return;
    // Archive folders without plausibility checks are an inventory only.
    if (root.role == LibraryRootRole::archive && !root.archivePlausibilityEnabled) co_return;

    // Only an item inside the folder (as the published folders place it)
    // can be one the folder answers for; the path test below spares the
    // search of the deepest folder for every other item of the library.
    const auto& roots = state_.roots();
    const auto published =
        std::find_if(roots.begin(), roots.end(), [&](const LibraryRoot& candidate) { return candidate.id == root.id; });
    if (published == roots.end()) co_return;
    const std::string folderPath = support::standardizedPath(published->url.path());

    // The list as published now; a reload meanwhile publishes a new one.
    const auto candidates = state_.sharedItems();
    for (const LibraryItem& item : *candidates) {
        if (item.state != LibraryItemState::review && item.state != LibraryItemState::ready) continue;
        if (item.operationID) continue;
        if (scanGeneration_ != generation) co_return;
        // Stored paths are standardized already but for old records; only
        // those are standardized again.
        const std::string path = item.sourceURL.path();
        std::string standardized;
        std::string_view placed = path;
        if (!support::isStandardizedPath(path)) placed = standardized = support::standardizedPath(path);
        if (!support::hasComponentPrefix(folderPath, placed)) continue;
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
