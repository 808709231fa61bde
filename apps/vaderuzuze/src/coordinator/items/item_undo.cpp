// Undo of the operation that completed an item. A stored filing operation
// goes to the filing workflow's undo; anything else is a rename, undone here
// through the rename journal, after which the item is to be checked again.
#include <optional>
#include <string>
#include <utility>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/items/item_actions.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_executor.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;

// Blocking. Returns the status line; throws what the journal, the undo or
// the re-reading of the file throw.
std::string undoRenameOperation(document_library::DocumentLibraryStore& store,
                                const support::UUID& operationID, LibraryItem item) {
    using file_renaming::RenameJournalState;
    const auto entries = store.journal().entries(operationID);
    for (const auto& entry : entries) {
        if (entry.state != RenameJournalState::completed) continue;
        // Undo refuses a path through a link before anything moves.
        if (!support::runsThroughNoLink(entry.sourceURL.path()) || !support::runsThroughNoLink(entry.destinationURL.path()))
            throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    }

    const auto results = file_renaming::RenameExecutor::undo(operationID, store.journal());
    if (results.empty()) return "Kein r\u00FCckg\u00E4ngig machbarer Vorgang vorhanden.";

    const auto& first = results.front();
    if (first.didSucceed()) {
        item.state = LibraryItemState::review;
        item.operationID.reset();
        // An item recorded under its new name follows its file back; read at
        // the new name, which no longer exists, it would fail after the files
        // had already moved and stay completed.
        for (const auto& entry : entries)
            if (entry.state == RenameJournalState::completed && entry.destinationURL.path() == item.sourceURL.path())
                item.sourceURL = entry.sourceURL;
        item.stamp = InboxInventory::current(item.sourceURL).stamp;
        item.fingerprint = file_renaming::RenameFingerprint::capture(item.sourceURL);
        item.reason = "R\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen";
        store.saveItem(item);
    }
    return first.errorMessage.value_or("Vorgang r\u00FCckg\u00E4ngig gemacht.");
}

}  // namespace

QCoro::Task<> ItemActions::undo(LibraryItem item) {
    if (host_.publishedState().busy() || !store_ || !item.operationID ||
        item.state != LibraryItemState::completed)
        co_return;
    const support::UUID operationID = *item.operationID;

    // Looked up before the guard is taken: the filing branch leaves the guard
    // to the filing workflow's undo.
    auto lookup = [store = store_, operationID] {
        try {
            return store->filingOperation(operationID).has_value();
        } catch (...) {
            return false;
        }
    };
    const bool isFiling = co_await onInboxWorker(lookup);
    if (isFiling) {
        co_await undoFiling_(operationID);
        co_return;
    }

    // Another operation may have claimed the guard during the lookup.
    OperationSequence operation(host_);
    if (!operation) co_return;

    std::exception_ptr failure;
    std::optional<std::string> text;
    try {
        auto work = [store = store_, operationID, item] {
            return undoRenameOperation(*store, operationID, item);
        };
        text = co_await onInboxWorker(work);
        co_await host_.reloadLibrary();
        operation.closeWith(std::move(*text));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Once the undo answered, the journal holds what it did: its line
        // stays, and says that the library could not show it yet.
        operation.closeWith(text ? *text + FilingFailureMessage::reloadFailed(failure)
                                 : "R\u00FCckg\u00E4ngig nicht abgeschlossen: " + localizedDescription(failure));
        try {
            co_await host_.reloadLibrary();
        } catch (...) {
        }
    }
}

}  // namespace vaderuzuze
