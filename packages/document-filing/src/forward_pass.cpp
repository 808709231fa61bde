// The forward pass over all steps of an operation, and what a failing step
// leaves behind.
#include <algorithm>

#include "document_filing/document_filer.hpp"
#include "failure_text.hpp"

namespace document_filing {

FilingResult DocumentFiler::completeForwardSteps(FilingOperation operation, bool reconciling) {
    std::vector<FilingStep> steps = journal->steps(operation.id);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const FilingStep& a, const FilingStep& b) { return a.ordinal < b.ordinal; });

    FilingOperationState stateOnFailure = FilingOperationState::failed;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        FilingStep& step = steps[index];
        if (step.state == FilingStepState::undone) continue;
        try {
            if (step.state == FilingStepState::completed)
                validateOwnedPublishedOutput(step);
            else
                completeForwardStep(step, operation);
        } catch (const FilingInjectedCrash&) {
            // Stop exactly where the crash would have: no clean-up, no write.
            throw FilingInjectedCrash();
        } catch (...) {
            return recordStepFailure(step, operation, stateOnFailure, reconciling, std::current_exception());
        }
        if (step.state == FilingStepState::completed && index + 1 < steps.size())
            stateOnFailure = FilingOperationState::partial;
    }

    operation.state = FilingOperationState::completed;
    operation.failure.reset();
    journal->update(operation);
    return FilingResult{operation.id, FilingOperationState::completed, std::nullopt};
}

void DocumentFiler::completeForwardStep(FilingStep& step, const FilingOperation& operation) {
    // A failed step that still records its prepared file is resumed, and so
    // is one that a reconcile blocked: blocked is only how a failure is
    // recorded while reconciling, and what was prepared is proven again
    // before it is published.
    if ((step.state == FilingStepState::failed || step.state == FilingStepState::blocked) &&
        step.preparedFileIdentity)
        step.state = FilingStepState::prepared;

    if (step.state != FilingStepState::intentRecorded && step.state != FilingStepState::prepared)
        throw FilingError::incompleteStep(step.id);

    if (step.kind == FilingStepKind::move) {
        if (step.state == FilingStepState::intentRecorded) prepareMove(step, operation);
        if (step.state == FilingStepState::prepared) publishPreparedMove(step);
    } else {
        if (step.state == FilingStepState::intentRecorded) prepareCopy(step, operation);
        if (step.state == FilingStepState::prepared) publishPreparedCopy(step);
    }
}

FilingResult DocumentFiler::recordStepFailure(FilingStep& step, FilingOperation& operation,
                                              FilingOperationState stateOnFailure,
                                              bool reconciling, std::exception_ptr cause) {
    const std::string message = failureText(cause);
    FilingOperationState resultState = stateOnFailure;
    if (reconciling) {
        // Recovery never cleans up: whatever is on disk stays as evidence.
        step.state = FilingStepState::blocked;
        step.failure = message;
        resultState = FilingOperationState::blocked;
    } else if (!(step.state == FilingStepState::completed && step.publishedFileIdentity)) {
        try {
            cleanupOwnedUnpublishedStaging(step);
        } catch (const FilingInjectedCrash&) {
            throw FilingInjectedCrash();
        } catch (...) {
            // The step's own failure is what gets recorded.
        }
        step.state = FilingStepState::failed;
        step.failure = message;
    }
    // A published output stays published: its step keeps its state.
    try {
        journal->update(step);
    } catch (...) {
    }
    operation.state = resultState;
    operation.failure = message;
    try {
        journal->update(operation);
    } catch (...) {
    }
    FilingResult result{operation.id, resultState, message};
    result.cause = std::move(cause);
    return result;
}

}  // namespace document_filing
