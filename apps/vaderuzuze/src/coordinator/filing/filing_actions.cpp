// The actions on one journalled filing operation after the fact: reconcile
// it with what is on disk, undo it, or discard a failed one that left
// nothing behind. One sequence for the three: the engine on the worker, a
// reload with recovery (which brings the item in line), the outcome in the
// status line. A failure of the engine's step reloads nothing.
#include <memory>
#include <string>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;

std::string failurePrefix(InboxCoordinator::FilingAction action) {
    switch (action) {
    case InboxCoordinator::FilingAction::reconcile:
        return "Abgleich nicht abgeschlossen: ";
    case InboxCoordinator::FilingAction::undo:
        return "R\u00FCckg\u00E4ngig nicht abgeschlossen: ";
    case InboxCoordinator::FilingAction::discard:
        break;
    }
    return "Vorgang konnte nicht verworfen werden: ";
}

std::string successLine(InboxCoordinator::FilingAction action, FilingOperationState state) {
    switch (action) {
    case InboxCoordinator::FilingAction::reconcile:
        return filingStateSentence(state);
    case InboxCoordinator::FilingAction::undo:
        return state == FilingOperationState::undone ? "Ablage r\u00FCckg\u00E4ngig gemacht."
                                                      : filingStateSentence(state);
    case InboxCoordinator::FilingAction::discard:
        break;
    }
    return state == FilingOperationState::undone
               ? "Vorgang verworfen. Die PDF kann erneut gepr\u00FCft werden; Dateien unver\u00E4ndert."
               : "Verwerfen nicht sicher m\u00F6glich. Bitte Zustand abgleichen oder ausgef\u00FChrte Schritte "
                 "r\u00FCckg\u00E4ngig machen.";
}

// Blocking: the engine's call for the action. Reconcile and undo of an
// operation the library does not store fail with Cocoa fileNoSuchFile;
// discard asks the engine, which refuses it.
FilingOperationState runOnEngine(document_library::DocumentLibraryStore& store,
                                 InboxCoordinator::FilingAction action, const support::UUID& operationID) {
    document_filing::DocumentFiler filer(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    if (action == InboxCoordinator::FilingAction::discard) return filer.discard(operationID).state;
    if (!store.filingOperation(operationID)) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
    return action == InboxCoordinator::FilingAction::undo ? filer.undo(operationID).state
                                                          : filer.reconcile(operationID).state;
}

}  // namespace

QCoro::Task<> InboxCoordinator::reconcileFiling(support::UUID operationID) {
    return runFilingAction(FilingAction::reconcile, operationID);
}

QCoro::Task<> InboxCoordinator::undoFiling(support::UUID operationID) {
    return runFilingAction(FilingAction::undo, operationID);
}

QCoro::Task<> InboxCoordinator::discardFiling(support::UUID operationID) {
    return runFilingAction(FilingAction::discard, operationID);
}

QCoro::Task<> InboxCoordinator::runFilingAction(FilingAction action, support::UUID operationID) {
    if (!store_) co_return;
    OperationSequence operation(*this);
    if (!operation) co_return;

    std::exception_ptr failure;
    FilingOperationState state = FilingOperationState::failed;
    try {
        auto work = [store = store_, action, operationID] { return runOnEngine(*store, action, operationID); };
        state = co_await onInboxWorker(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            co_await reload(std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    operation.closeWith(failure ? failurePrefix(action) + FilingFailureMessage::describe(failure)
                                : successLine(action, state));
}

}  // namespace vaderuzuze
