// Stopping to watch one folder: its open items become ignored as no longer
// observed, the folder record goes (its items stay, without folder), and
// watching restarts on the remaining folders. The scan that follows runs the
// finish step, so this operation hands its guard over to it.
#include <utility>
#include <vector>

#include "coordinator/folders/watched_folder_editing.hpp"
#include "coordinator/items/ignore_reason.hpp"
#include "coordinator/items/readable_content.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {

using document_library::LibraryIgnoreReason;
using document_library::LibraryItemState;

void WatchedFolderEditing::removeWatchedFolder(Store& store, const std::vector<LibraryRoot>& roots,
                                               const support::UUID& folderID) {
    const auto items = store.sharedItems();
    for (auto item : *items) {
        // Items of a nested watched folder belong to that folder.
        const auto folder = readable_content::deepestContainingRoot(roots, item.sourceURL);
        if (!folder || folder->id != folderID) continue;
        if (item.state == LibraryItemState::completed || item.operationID) continue;
        if (item.state == LibraryItemState::ignored &&
            effectiveIgnoreReason(item) == LibraryIgnoreReason::user)
            continue;
        item.state = LibraryItemState::ignored;
        item.ignoreReason = LibraryIgnoreReason::observationRemoved;
        item.reason = scan_texts::kObservationRemovedReason;
        store.saveItem(item);
    }
    store.removeRoot(folderID);
}

QCoro::Task<> WatchedFolderEditing::removeRoot(LibraryRoot root) {
    if (!store_) co_return;
    OperationSequence operation(host_);
    if (!operation) co_return;

    std::exception_ptr failure;
    try {
        auto work = [store = store_, roots = host_.publishedState().roots(), id = root.id] {
            removeWatchedFolder(*store, roots, id);
        };
        co_await onInboxWorker(work);
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool refused = failure != nullptr;
    if (refused) operation.closeWith("Ordner nicht entfernt: " + localizedDescription(failure));
    operation.handOverToScan();
    reaimObserver_();
    co_await scanEverything_(refused);
}

}  // namespace vaderuzuze
