// Saving an item the user changed in a row (ignoring it), unless the stored
// item changed meanwhile: a scan may have seen a new version of the file, or
// a filing may have completed it, since the row was drawn.
#include <algorithm>

#include "coordinator/operations/error_text.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;

// Blocking.
void saveUnlessChanged(document_library::DocumentLibraryStore& store, const LibraryItem& edited) {
    const auto items = store.items();
    const auto stored = std::find_if(items.begin(), items.end(),
                                     [&](const LibraryItem& item) { return item.id == edited.id; });
    if (stored == items.end() || stored->stamp != edited.stamp ||
        stored->state == document_library::LibraryItemState::completed)
        throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
    store.saveItem(edited);
}

}  // namespace

QCoro::Task<bool> InboxCoordinator::persist(LibraryItem item) {
    if (!store_) co_return false;
    OperationSequence operation(*this);
    if (!operation) co_return false;

    std::exception_ptr failure;
    try {
        auto save = [store = store_, item] { saveUnlessChanged(*store, item); };
        co_await onInboxWorker(save);
        co_await reload(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith("Nicht gespeichert: " + localizedDescription(failure));
        co_return false;
    }
    operation.closeWith(scan_texts::statusLine(actionableCount(), waitingCount()));
    co_return true;
}

}  // namespace vaderuzuze
