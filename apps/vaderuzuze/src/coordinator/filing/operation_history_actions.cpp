// The operation history for the history screen and the actions it offers
// on a record: reconcile and undo dispatched by the record's kind, and the
// undo of a rename operation through the rename journal. Renames journalled
// without an operation id are shown only: nothing ties them to a decision
// that could be undone safely.
#include <exception>
#include <string>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/operation_history.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_executor.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {
namespace {

using Kind = OperationHistoryRecord::Kind;

const char* const kUndoFailurePrefix = "R\u00FCckg\u00E4ngig nicht abgeschlossen: ";

// Blocking: the status line of the undo, or the error that stopped it
// before anything moved.
std::string undoRenameOnWorker(document_library::DocumentLibraryStore& store, const support::UUID& operationID) {
    using file_renaming::RenameJournalState;
    auto& journal = store.journal();
    journal.reconcile();
    const auto entries = journal.entries(operationID);
    if (entries.empty()) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
    for (const auto& entry : entries) {
        if (entry.state != RenameJournalState::completed && entry.state != RenameJournalState::undoPending) continue;
        // Undo refuses a path through a link before anything moves.
        if (!support::runsThroughNoLink(entry.sourceURL.path()) || !support::runsThroughNoLink(entry.destinationURL.path()))
            throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    }
    const auto results = file_renaming::RenameExecutor::undo(operationID, journal);
    if (results.empty()) return "Kein r\u00FCckg\u00E4ngig machbarer Vorgang vorhanden.";
    std::size_t succeeded = 0;
    for (const auto& result : results)
        if (result.didSucceed()) ++succeeded;
    if (succeeded == results.size()) return "Vorgang r\u00FCckg\u00E4ngig gemacht.";
    return "R\u00FCckg\u00E4ngig blockiert: " + std::to_string(succeeded) + " von " + std::to_string(results.size()) +
           " Schritten abgeschlossen.";
}

}  // namespace

QCoro::Task<std::vector<OperationHistoryRecord>> InboxCoordinator::operationHistorySnapshot() {
    if (!store_) co_return std::vector<OperationHistoryRecord>{};
    ++historySnapshotsStarted_;
    std::exception_ptr failure;
    std::vector<OperationHistoryRecord> records;
    try {
        auto build = [store = store_, hook = historySnapshotHook_] {
            if (hook) hook();
            return makeOperationHistory(*store);
        };
        records = co_await onInboxWorker(build);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        state_.setStatus("Vorgangsverlauf nicht geladen: " + FilingFailureMessage::describe(failure));
        co_return std::vector<OperationHistoryRecord>{};
    }
    co_return records;
}

QCoro::Task<> InboxCoordinator::reconcileOperation(OperationHistoryRecord record) {
    switch (record.kind) {
    case Kind::filing:
        co_await reconcileFiling(record.id);
        co_return;
    case Kind::rename:
        // The reload's recovery reconciles the rename journal first; it
        // needs no guard and says nothing.
        try {
            co_await reload(std::nullopt);
        } catch (...) {
        }
        co_return;
    case Kind::legacyRename:
        break;
    }
    state_.setStatus("Fr\u00FChere Eintr\u00E4ge ohne Vorgangs-ID k\u00F6nnen nur angezeigt werden.");
}

QCoro::Task<> InboxCoordinator::undoOperation(OperationHistoryRecord record) {
    switch (record.kind) {
    case Kind::filing:
        co_await undoFiling(record.id);
        co_return;
    case Kind::rename:
        co_await undoRename(record.id);
        co_return;
    case Kind::legacyRename:
        break;
    }
    state_.setStatus(
        "Fr\u00FChere Eintr\u00E4ge ohne Vorgangs-ID k\u00F6nnen nicht sicher r\u00FCckg\u00E4ngig gemacht werden.");
}

QCoro::Task<> InboxCoordinator::undoRename(support::UUID operationID) {
    if (!store_) co_return;
    OperationSequence operation(*this);
    if (!operation) co_return;

    std::string line;
    std::exception_ptr failure;
    try {
        auto work = [store = store_, operationID] { return undoRenameOnWorker(*store, operationID); };
        line = co_await onInboxWorker(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Unlike the filing actions, a failed undo still reloads: the
        // journal's reconcile may have settled entries.
        operation.closeWith(kUndoFailurePrefix + FilingFailureMessage::describe(failure));
        try {
            co_await reload(std::nullopt);
        } catch (...) {
        }
        co_return;
    }
    try {
        co_await reload(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        operation.closeWith(line);
        co_return;
    }
    // The journal holds what the undo did: its line stays, and says that
    // the library could not show it yet.
    operation.closeWith(line + FilingFailureMessage::reloadFailed(failure));
    try {
        co_await reload(std::nullopt);
    } catch (...) {
    }
}

}  // namespace vaderuzuze
