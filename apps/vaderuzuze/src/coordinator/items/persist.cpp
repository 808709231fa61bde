// Saving an item the user changed in a row (ignoring it), unless the stored
// item changed meanwhile: a scan may have seen a new version of the file, or
// a filing may have completed it, since the row was drawn.
#include <algorithm>
#include <utility>

#include "coordinator/items/item_actions.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {

ItemActions::ItemActions(OperationHost& host, const std::shared_ptr<Store>& store,
                         const document_workflow::TextRecognizerFactory& recognizers, FilingUndo undoFiling,
                         Wait wait)
    : host_(host),
      store_(store),
      recognizers_(recognizers),
      undoFiling_(std::move(undoFiling)),
      wait_(std::move(wait)) {}

void ItemActions::saveUnlessChanged(Store& store, const LibraryItem& edited) {
    const auto shared = store.sharedItems();
    const auto& items = *shared;
    const auto stored = std::find_if(items.begin(), items.end(),
                                     [&](const LibraryItem& item) { return item.id == edited.id; });
    if (stored == items.end() || stored->stamp != edited.stamp ||
        stored->state == document_library::LibraryItemState::completed)
        throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
    store.saveItem(edited);
}

QCoro::Task<bool> ItemActions::persist(LibraryItem item) {
    if (!store_) co_return false;
    OperationSequence operation(host_);
    if (!operation) co_return false;

    std::exception_ptr failure;
    try {
        auto save = [store = store_, item] { saveUnlessChanged(*store, item); };
        co_await onInboxWorker(save);
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith("Nicht gespeichert: " + localizedDescription(failure));
        co_return false;
    }
    const PublishedState& state = host_.publishedState();
    // Only counts: newer counts may take their place.
    operation.closeWith(scan_texts::statusLine(state.actionableCount(), state.waitingCount()),
                        StatusLineKind::notice);
    co_return true;
}

}  // namespace vaderuzuze
