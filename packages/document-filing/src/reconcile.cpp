// Settling a journalled operation again instead of filing it twice.
#include "document_filing/document_filer.hpp"
#include "failure_text.hpp"

namespace document_filing {

namespace {

// A pass the library stopped leaves the operation in the state it held
// before, with its reason (partial stays partial); where the journal does
// not take that write either, it holds the operation running, which the
// next reconcile goes on with as well.
void keepHeldState(FilingJournal& journal, const FilingOperation& held) {
    if (held.state == FilingOperationState::running) return;
    try {
        journal.update(held);
    } catch (...) {
    }
}

}  // namespace

FilingResult DocumentFiler::reconcile(const support::UUID& operationID) {
    try {
        return withExclusiveAccessReturning(*journal, [&] { return reconcileLocked(operationID); });
    } catch (...) {
        return currentFailureResult(operationID);
    }
}

FilingResult DocumentFiler::reconcileLocked(const support::UUID& operationID) {
    std::optional<FilingOperation> stored = journal->operation(operationID);
    if (!stored) throw FilingError::operationMissing(operationID);
    FilingOperation operation = std::move(*stored);
    const std::vector<FilingStep> steps = journal->steps(operationID);

    // An operation whose steps were not all journalled cannot be finished
    // from its records. A reason recorded before stays the one it names.
    if (operation.state == FilingOperationState::pending ||
        (operation.expectedStepCount &&
         *operation.expectedStepCount != static_cast<std::int64_t>(steps.size()))) {
        operation.state = FilingOperationState::blocked;
        if (!operation.failure || operation.failure->empty())
            operation.failure = FilingError::incompleteStep(operationID).description();
        try {
            journal->update(operation);
        } catch (...) {
        }
        return FilingResult{operation.id, FilingOperationState::blocked, operation.failure};
    }

    switch (operation.state) {
    case FilingOperationState::running:
    case FilingOperationState::partial:
    case FilingOperationState::failed: {
        // A step the pass cannot go on with meets a reason of the pass's own
        // (a copy whose failure cleaned it up cannot be resumed); what
        // stopped the filing stays the reason of the step and of the
        // operation (the pass keeps the reasons it finds), and the result's
        // cause names the reconcile's. While the pass runs, the operation
        // keeps that reason: a library that stops the pass may refuse every
        // later write.
        const FilingOperation held = operation;
        operation.state = FilingOperationState::running;
        FilingResult result;
        try {
            // A write the library reports failed may have landed all the
            // same (its folder's sync failed after the commit).
            journal->update(operation);
            result = completeForwardSteps(std::move(operation), true);
        } catch (const FilingInjectedCrash&) {
            throw;
        } catch (...) {
            // Only the journal fails the pass itself: the library's failure.
            keepHeldState(*journal, held);
            throw;
        }
        // A step's failure the journal could not record: the operation is
        // left as the journal holds it, under way, where nothing runs.
        if (result.state == FilingOperationState::running) keepHeldState(*journal, held);
        return result;
    }
    case FilingOperationState::undoPending:
        // An interrupted undo is finished, never filed again.
        return undoLocked(operationID);
    default:
        // Settled operations are answered as stored, without looking at a
        // file.
        return FilingResult{operation.id, operation.state, operation.failure};
    }
}

}  // namespace document_filing
