// The forward pass over all steps of an operation, and what a failing step
// leaves behind.
#include <algorithm>

#include "document_filing/document_filer.hpp"
#include "failure_text.hpp"
#include "journal_records.hpp"
#include "leftover_staging.hpp"
#include "staged_copy.hpp"
#include "watched_journal.hpp"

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
            // A step the journal failed is stopped by the library, not by
            // its files: nothing is recorded against it, and the next pass
            // goes on from what the journal holds.
            if (watchedJournal_->raised(std::current_exception())) throw;
            return recordStepFailure(step, operation, stateOnFailure, reconciling, std::current_exception());
        }
        if (step.state == FilingStepState::completed && index + 1 < steps.size())
            stateOnFailure = FilingOperationState::partial;
    }

    operation.state = FilingOperationState::completed;
    operation.failure.reset();
    recordDone(*journal, operation);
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
        if (preparedCopyLost(step)) {
            forgetPreparedEvidence(step);
            step.state = FilingStepState::intentRecorded;
        }
        if (step.state == FilingStepState::intentRecorded) prepareCopy(step, operation);
        if (step.state == FilingStepState::prepared) publishPreparedCopy(step);
    }
}

FilingResult DocumentFiler::recordStepFailure(FilingStep& step, FilingOperation& operation,
                                              FilingOperationState stateOnFailure,
                                              bool reconciling, std::exception_ptr cause) {
    const std::string message = failureText(cause);
    FilingOperationState resultState = stateOnFailure;
    // A journal write that fails here is reported, not passed over: the
    // result then says what the journal holds, and a staged copy the
    // journal could not forget stays where it is.
    std::exception_ptr journalFailure;
    bool stepRecorded = false;
    if (reconciling) {
        // Recovery never cleans up: whatever is on disk stays as evidence.
        // What stopped the filing stays the reason of the step and of the
        // operation, written with the block itself, so that a library
        // failing after it loses none.
        step.state = FilingStepState::blocked;
        if (!step.failure || step.failure->empty()) step.failure = message;
        resultState = FilingOperationState::blocked;
    } else if (!(step.state == FilingStepState::completed && step.publishedFileIdentity)) {
        const auto recordFailed = [&](FilingStep& failed) {
            failed.state = FilingStepState::failed;
            failed.failure = message;
        };
        try {
            cleanupOwnedUnpublishedStaging(step, [&](const FilingStep& forgotten) {
                FilingStep failed = forgotten;
                recordFailed(failed);
                try {
                    journal->update(failed);
                } catch (...) {
                    journalFailure = std::current_exception();
                    throw;
                }
                stepRecorded = true;
            });
        } catch (const FilingInjectedCrash&) {
            throw FilingInjectedCrash();
        } catch (...) {
            // The step's own failure is what gets recorded; its staged copy
            // stays, and with it the evidence that names it.
        }
        recordFailed(step);
    }
    // A published output stays published: its step keeps its state.
    if (!stepRecorded && !journalFailure) {
        try {
            journal->update(step);
        } catch (...) {
            journalFailure = std::current_exception();
        }
    }
    operation.state = resultState;
    if (!reconciling || !operation.failure || operation.failure->empty()) operation.failure = message;
    try {
        journal->update(operation);
    } catch (...) {
        if (!journalFailure) journalFailure = std::current_exception();
    }
    if (journalFailure) {
        FilingOperationState stored = FilingOperationState::running;
        try {
            if (std::optional<FilingOperation> current = journal->operation(operation.id)) stored = current->state;
        } catch (...) {
        }
        FilingResult result{operation.id, stored, failureText(journalFailure)};
        result.cause = std::move(journalFailure);
        return result;
    }
    // The reason the journal now holds: a reconcile's block keeps what
    // stopped the filing.
    FilingResult result{operation.id, resultState, operation.failure};
    result.cause = std::move(cause);
    return result;
}

}  // namespace document_filing
