// The entry point and the first journal writes of an operation.
#include "document_filing/document_filer.hpp"

#include <utility>

#include "failure_text.hpp"
#include "support/file_manager.hpp"

namespace document_filing {

namespace {

// The working copy is the caller's temporary file. A plan that names the
// document or one of the destinations as its working copy would otherwise
// have the engine delete a file it never proved to be disposable.
bool artifactIsDisposable(const FilingPlan& plan) {
    const std::string artifact = plan.compression()->artifactURL().standardized().path();
    if (artifact == plan.sourceURL().path()) return false;
    if (plan.moveDestination() && artifact == plan.moveDestination()->path()) return false;
    for (const auto& destination : plan.copyDestinations())
        if (artifact == destination.path()) return false;
    return true;
}

}  // namespace

DocumentFiler::DocumentFiler(std::shared_ptr<FilingJournal> journal) : journal(std::move(journal)) {}

FilingResult DocumentFiler::execute(const FilingPlan& plan) {
    FilingResult result;
    try {
        result = withExclusiveAccessReturning(*journal, [&] {
            // Handing the same plan in twice never files twice.
            return journal->operation(plan.id()) ? reconcileLocked(plan.id()) : executeLocked(plan);
        });
    } catch (...) {
        result = FilingResult{plan.id(), FilingOperationState::failed, currentFailureText()};
    }
    if (plan.compression() && artifactIsDisposable(plan)) {
        try {
            support::removeItem(plan.compression()->artifactURL().path());
        } catch (...) {
            // The working copy lies in the caller's temporary folder; a
            // leftover there is harmless.
        }
    }
    return result;
}

std::vector<FilingStep> DocumentFiler::makeSteps(const FilingPlan& plan) {
    const auto& compression = plan.compression();
    const support::FileURL& copySource = compression ? compression->artifactURL() : plan.sourceURL();
    const std::string& copyFingerprint = compression ? compression->fingerprint() : plan.sourceFingerprint();

    std::vector<FilingStep> steps;
    std::int64_t ordinal = 0;
    for (const auto& destination : plan.copyDestinations()) {
        steps.emplace_back(support::UUID::random(), plan.id(), ordinal++, FilingStepKind::copy,
                           copySource, destination, copyFingerprint, FilingStepState::intentRecorded);
        steps.back().ownershipToken = support::UUID::random();
    }
    // The move comes last, so every copy is published while the document
    // is still in its place; it always moves the document itself.
    if (const auto& destination = plan.moveDestination()) {
        steps.emplace_back(support::UUID::random(), plan.id(), ordinal, FilingStepKind::move,
                           plan.sourceURL(), *destination, plan.sourceFingerprint(),
                           FilingStepState::intentRecorded);
        steps.back().ownershipToken = support::UUID::random();
    }
    return steps;
}

FilingResult DocumentFiler::executeLocked(const FilingPlan& plan) {
    std::vector<FilingStep> steps = makeSteps(plan);
    FilingOperation operation(plan.id(), plan.sourceURL(), plan.sourceFingerprint(),
                              static_cast<std::int64_t>(steps.size()), FilingOperationState::pending,
                              std::nullopt);
    journal->append(operation);
    for (const auto& step : steps) {
        try {
            journal->append(step);
        } catch (...) {
            operation.state = FilingOperationState::failed;
            operation.failure = currentFailureText();
            try {
                journal->update(operation);
            } catch (...) {
            }
            throw;
        }
    }
    operation.state = FilingOperationState::running;
    journal->update(operation);
    return completeForwardSteps(std::move(operation), false);
}

void DocumentFiler::crashPoint(FilingCrashPoint::Kind kind, const support::UUID& stepID) const {
    if (!crashInjector) return;
    try {
        crashInjector(FilingCrashPoint{kind, stepID});
    } catch (...) {
        throw FilingInjectedCrash();
    }
}

}  // namespace document_filing
