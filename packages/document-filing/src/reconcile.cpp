// Settling a journalled operation again instead of filing it twice.
#include "document_filing/document_filer.hpp"
#include "failure_text.hpp"

namespace document_filing {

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
    const std::size_t stepCount = journal->steps(operationID).size();

    // An operation whose steps were not all journalled cannot be finished
    // from its records.
    if (operation.state == FilingOperationState::pending ||
        (operation.expectedStepCount &&
         *operation.expectedStepCount != static_cast<std::int64_t>(stepCount))) {
        const std::string message = FilingError::incompleteStep(operationID).description();
        operation.state = FilingOperationState::blocked;
        operation.failure = message;
        try {
            journal->update(operation);
        } catch (...) {
        }
        return FilingResult{operation.id, FilingOperationState::blocked, message};
    }

    switch (operation.state) {
    case FilingOperationState::running:
    case FilingOperationState::partial:
    case FilingOperationState::failed:
        operation.state = FilingOperationState::running;
        operation.failure.reset();
        journal->update(operation);
        return completeForwardSteps(std::move(operation), true);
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
