// Reversing a filing operation step by step, each step journalled before and
// after its file operation so that an interrupted undo can be finished later.
#include <algorithm>

#include "document_filing/document_filer.hpp"
#include "document_filing/filing_file_system.hpp"
#include "failure_text.hpp"

namespace document_filing {

namespace {

bool carriesUndoEvidence(const FilingStep& step) {
    return step.state == FilingStepState::undoPending || step.undoQuarantineURL.has_value();
}

// A step already undone is never selected again, even when it still records
// its undo quarantine: its file is gone, and looking for it again would
// block an undo that was only interrupted between two steps.
bool needsUndo(const FilingStep& step) {
    if (step.state == FilingStepState::undone) return false;
    return step.state == FilingStepState::completed || step.state == FilingStepState::undoPending ||
           step.undoQuarantineURL.has_value();
}

}  // namespace

FilingResult DocumentFiler::undo(const support::UUID& operationID) {
    try {
        return withExclusiveAccessReturning(*journal, [&] { return undoLocked(operationID); });
    } catch (...) {
        return currentFailureResult(operationID);
    }
}

FilingResult DocumentFiler::undo(const FilingPlan& plan) { return undo(plan.id()); }

FilingResult DocumentFiler::undoLocked(const support::UUID& operationID) {
    std::optional<FilingOperation> stored = journal->operation(operationID);
    if (!stored) throw FilingError::operationMissing(operationID);
    FilingOperation operation = std::move(*stored);

    // Undone already: running the forward pass here would file again what
    // was reversed, so the operation is answered as stored.
    if (operation.state == FilingOperationState::undone)
        return FilingResult{operation.id, operation.state, operation.failure};

    std::vector<FilingStep> steps = journal->steps(operationID);
    const bool undoStarted = std::any_of(steps.begin(), steps.end(), carriesUndoEvidence);
    if (operation.state != FilingOperationState::completed &&
        operation.state != FilingOperationState::undoPending && !undoStarted) {
        // Only a settled filing is undone: finish it first, or leave it with
        // the outcome the forward pass recorded.
        FilingResult settled = completeForwardSteps(operation, true);
        if (settled.state != FilingOperationState::completed) return settled;
        stored = journal->operation(operationID);
        if (!stored) throw FilingError::operationMissing(operationID);
        operation = std::move(*stored);
    }

    operation.state = FilingOperationState::undoPending;
    operation.failure.reset();
    journal->update(operation);

    steps = journal->steps(operationID);
    std::vector<FilingStep> selected;
    std::copy_if(steps.begin(), steps.end(), std::back_inserter(selected), needsUndo);
    // The move (always the last ordinal) goes back first, so the document
    // is in its place again before any copy disappears.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const FilingStep& a, const FilingStep& b) { return a.ordinal > b.ordinal; });

    for (FilingStep& step : selected) {
        try {
            if (undoAlreadyApplied(step)) continue;
            if (step.kind == FilingStepKind::copy)
                undoCopy(step);
            else
                undoMove(step);
            step.state = FilingStepState::undone;
            journal->update(step);
        } catch (...) {
            // Unlike the forward pass, an injected crash is recorded here
            // like any other failure: the step and the operation are blocked.
            std::exception_ptr cause = std::current_exception();
            const std::string message = failureText(cause);
            step.state = FilingStepState::blocked;
            step.failure = message;
            try {
                journal->update(step);
            } catch (...) {
            }
            operation.state = FilingOperationState::blocked;
            operation.failure = message;
            try {
                journal->update(operation);
            } catch (...) {
            }
            FilingResult result{operation.id, FilingOperationState::blocked, message};
            result.cause = std::move(cause);
            return result;
        }
    }

    operation.state = FilingOperationState::undone;
    operation.failure.reset();
    journal->update(operation);
    return FilingResult{operation.id, FilingOperationState::undone, std::nullopt};
}

void DocumentFiler::undoMove(FilingStep& step) {
    validateOwnedPublishedOutput(step);
    step.state = FilingStepState::undoPending;
    journal->update(step);
    // The document's former place must still be free: whatever took it
    // stays, and so does the document.
    validateDestinationAvailable(step.sourceURL);
    validateSameVolume(step.destinationURL, step.sourceURL);
    renameExclusive(step.destinationURL, step.sourceURL);
}

}  // namespace document_filing
