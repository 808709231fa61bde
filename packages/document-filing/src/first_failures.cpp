/*
 * Keeps the failure texts an operation and its steps had before a forward pass, and writes them
 * back to the journal over the reasons that pass recorded. The object holds its own copies, so it
 * must be built before the pass runs; the restore calls come after it and read the records afresh
 * from the journal.
 */
#include "first_failures.hpp"

#include "document_filing/filing_error.hpp"

namespace document_filing {

namespace {

// An empty text names nothing: the pass's own reason is better than none.
std::optional<std::string> named(const std::optional<std::string>& failure) {
    if (!failure || failure->empty()) return std::nullopt;
    return failure;
}

}  // namespace

FirstFailures::FirstFailures(const FilingOperation& operation, const std::vector<FilingStep>& steps)
    : operation_(named(operation.failure)) {
    // Steps without a usable reason get no entry, which restoreSteps reads as nothing to restore.
    for (const FilingStep& step : steps)
        if (const auto failure = named(step.failure)) steps_.emplace(step.id, *failure);
}

void FirstFailures::restoreSteps(FilingJournal& journal, const support::UUID& operationID) const {
    for (FilingStep& step : journal.steps(operationID)) {
        const auto first = steps_.find(step.id);
        // A step that already carries its first reason is skipped too, which spares a journal
        // write and makes a second call harmless.
        if (step.state != FilingStepState::blocked || first == steps_.end() || step.failure == first->second)
            continue;
        step.failure = first->second;
        journal.update(step);
    }
}

std::optional<std::string> FirstFailures::restoreOperation(FilingJournal& journal,
                                                           const support::UUID& operationID) const {
    std::optional<FilingOperation> operation = journal.operation(operationID);
    if (!operation) throw FilingError::operationMissing(operationID);
    // An operation in another state keeps its present failure, and that is what gets returned.
    if (operation->state == FilingOperationState::blocked && operation_ && operation->failure != operation_) {
        operation->failure = operation_;
        journal.update(*operation);
    }
    return operation->failure;
}

}  // namespace document_filing
