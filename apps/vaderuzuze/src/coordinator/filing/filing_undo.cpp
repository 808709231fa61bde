// Undo of a stored filing operation through the filing engine, as the item
// actions ask for it: the engine undoes the operation's steps and the
// status line names the state the operation ends in.
#include <memory>
#include <string>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"

namespace vaderuzuze {

using document_filing::FilingOperationState;

// The blocking undo runs on the worker, while the reload and the closing status line follow in the
// coroutine. Without a store, or when the operation sequence cannot be entered, it returns without
// a message.
QCoro::Task<> InboxCoordinator::undoFiling(support::UUID operationID) {
    if (!store_) co_return;
    OperationSequence operation(*this);
    if (!operation) co_return;
    const std::string prefix = "R\u00FCckg\u00E4ngig nicht abgeschlossen: ";

    std::exception_ptr failure;
    FilingOperationState state = FilingOperationState::failed;
    try {
        // The lambda holds its own copy of the store pointer and the ID and does not capture the
        // coordinator, so the worker does not depend on it.
        auto work = [store = store_, operationID] {
            if (!store->filingOperation(operationID))
                throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
            document_filing::DocumentFiler filer(
                std::make_shared<document_library::DocumentLibraryFilingJournal>(*store));
            return filer.undo(operationID).state;
        };
        state = co_await onInboxWorker(work);
    } catch (...) {
        // Kept rather than handled here, because a coroutine cannot await inside a catch block and
        // the message is chosen once, below.
        failure = std::current_exception();
    }
    // Reloads after every undo that returned, also one that ended in a state other than undone; a
    // thrown failure skips it.
    if (!failure) {
        try {
            co_await reload(std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // A failure takes precedence over the state.
    if (failure)
        operation.closeWith(prefix + FilingFailureMessage::describe(failure));
    else if (state == FilingOperationState::undone)
        operation.closeWith("Ablage r\u00FCckg\u00E4ngig gemacht.");
    else
        operation.closeWith(filingStateSentence(state));
}

}  // namespace vaderuzuze
