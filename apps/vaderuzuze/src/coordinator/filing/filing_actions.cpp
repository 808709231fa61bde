// The actions on one journalled filing operation after the fact: reconcile
// it with what is on disk, undo it, or discard a failed one that left
// nothing behind. One sequence for the three: the engine on the worker, a
// reload with recovery (which brings the item in line), the outcome in the
// status line, naming what holds an operation the action did not end. A
// failure of the engine's step reloads nothing.
#include <memory>
#include <string>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_refusal_message.hpp"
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
using document_filing::FilingResult;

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

// The line after the engine answered. An action that did not end the
// operation names what holds it, where the engine met the cause now.
std::string outcomeLine(InboxCoordinator::FilingAction action, const FilingResult& result) {
    const FilingOperationState state = result.state;
    const std::optional<std::string> refusal =
        result.cause ? FilingRefusalMessage::describe(result.cause) : std::nullopt;
    switch (action) {
    case InboxCoordinator::FilingAction::reconcile:
        if (state == FilingOperationState::blocked && refusal)
            return "Die Ablage ben\u00F6tigt eine Pr\u00FCfung: " + *refusal;
        // A blocked operation is settled for reconcile: only undo and
        // discard can still end it.
        if (state == FilingOperationState::blocked)
            return "Der Vorgang bleibt blockiert; Abgleichen \u00E4ndert daran nichts. Bitte "
                   "\u201ER\u00FCckg\u00E4ngig\u201C oder \u201EVorgang verwerfen\u201C w\u00E4hlen.";
        return filingStateSentence(state);
    case InboxCoordinator::FilingAction::undo:
        if (state == FilingOperationState::undone) return "Ablage r\u00FCckg\u00E4ngig gemacht.";
        if (refusal) return "R\u00FCckg\u00E4ngig nicht m\u00F6glich: " + *refusal;
        return filingStateSentence(state);
    case InboxCoordinator::FilingAction::discard:
        break;
    }
    if (state == FilingOperationState::undone)
        return "Vorgang verworfen. Die PDF kann erneut gepr\u00FCft werden; Dateien unver\u00E4ndert.";
    if (refusal) return "Verwerfen nicht m\u00F6glich: " + *refusal;
    return "Verwerfen nicht sicher m\u00F6glich. Bitte Zustand abgleichen oder ausgef\u00FChrte Schritte "
           "r\u00FCckg\u00E4ngig machen.";
}

// Blocking: the engine's call for the action. Reconcile and undo of an
// operation the library does not store fail with Cocoa fileNoSuchFile;
// discard asks the engine, which refuses it.
FilingResult runOnEngine(document_library::DocumentLibraryStore& store, InboxCoordinator::FilingAction action,
                         const support::UUID& operationID) {
    document_filing::DocumentFiler filer(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    if (action == InboxCoordinator::FilingAction::discard) return filer.discard(operationID);
    if (!store.filingOperation(operationID)) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
    return action == InboxCoordinator::FilingAction::undo ? filer.undo(operationID) : filer.reconcile(operationID);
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
    FilingResult result{operationID, FilingOperationState::failed, std::nullopt};
    try {
        auto work = [store = store_, action, operationID] { return runOnEngine(*store, action, operationID); };
        result = co_await onInboxWorker(work);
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
                                : outcomeLine(action, result));
}

}  // namespace vaderuzuze
