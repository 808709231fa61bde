// Settling a failed or blocked operation that provably changed nothing. It
// looks at the journal and the disk; the only files it touches are copies
// of the operation's own that were never published (a staged file, or one
// in its cleanup quarantine), removed as the failure clean-up removes them,
// and only once every step has been examined.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_place.hpp"
#include "failure_text.hpp"
#include "leftover_staging.hpp"
#include "posix_failure.hpp"
#include "recorded_file.hpp"
#include "watched_removal.hpp"

namespace document_filing {

namespace {

// The document was removed, as opposed to being unreadable or having a file
// where its folder was.
bool sourceIsSafelyAbsent(const support::FileURL& url) {
    validateNoSymlinkAncestors(url.deletingLastPathComponent());
    struct stat status {};
    if (::lstat(url.path().c_str(), &status) == 0) return false;
    if (errno == ENOENT) return true;
    if (errno == ENOTDIR) return false;
    throw lastPosixFailure();
}

// Fails with the first evidence that the step did something on disk, or
// may have: a published output, a sibling file that is not provably its
// own unpublished copy, or recorded evidence nothing on disk accounts for.
// Answers the copies of its own that the discard removes on the way.
std::vector<OwnedLeftover> examineForDiscard(const FilingStep& step) {
    const support::FileURL& destination = step.destinationURL;
    const bool preparedThere =
        checkedPathExists(destination) && recordedFileAt(step, step.preparedFileIdentity, destination);
    if (preparedThere || step.publishedFileIdentity) {
        // Named as what it is now: a file the user removed since, or one
        // that is no longer what was filed (which is what holds undo too).
        // Where its folder is away, undo waits for it as well: that is
        // named, not the undo that has just refused for it.
        if (!checkedPathExists(destination)) {
            outputRemovedByUser(step);
            throw FilingError::discardRemovedOutput(destination);
        }
        const std::optional<std::string>& filed =
            step.publishedFileIdentity ? step.publishedFileIdentity : step.preparedFileIdentity;
        if (!recordedFileAt(step, filed, destination)) throw FilingError::outputNotOwned(destination);
        const bool filedBytes = step.kind == FilingStepKind::move
                                    ? carriesMovedBytes(step, destination)
                                    : DocumentHash::hash(destination) == step.expectedFingerprint;
        if (!filedBytes) throw FilingError::outputChanged(destination);
        throw FilingError::discardPublishedEvidence(destination);
    }

    const support::FileURL staged = stagedCopyURL(step);
    if (step.preparedURL && !samePath(*step.preparedURL, staged) && checkedPathExists(*step.preparedURL))
        throw FilingError::discardPreparedEvidence(*step.preparedURL);
    std::vector<OwnedLeftover> leftovers;
    for (const support::FileURL& sibling : {staged, cleanupQuarantineURL(step)}) {
        if (!checkedPathExists(sibling)) continue;
        // Moves never stage a file: whatever lies there is someone else's.
        std::optional<OwnedLeftover> owned =
            step.kind == FilingStepKind::copy ? proveOwnLeftover(step, sibling) : std::nullopt;
        if (!owned) throw FilingError::discardPreparedEvidence(sibling);
        leftovers.push_back(std::move(*owned));
    }
    if (step.undoQuarantineURL && checkedPathExists(*step.undoQuarantineURL))
        throw FilingError::discardPreparedEvidence(*step.undoQuarantineURL);
    if (const support::FileURL quarantine = undoQuarantineURL(step); checkedPathExists(quarantine))
        throw FilingError::discardPreparedEvidence(quarantine);

    if (step.undoQuarantineURL || step.undoQuarantineFingerprint || step.undoQuarantineFileIdentity)
        throw FilingError::discardAmbiguousEvidence(step.id);
    if (step.state == FilingStepState::completed || step.state == FilingStepState::undoPending)
        throw FilingError::discardAmbiguousEvidence(step.id);
    // What the step recorded as prepared must be in hand: the copy's staged
    // file found above, or the document still where the move left it.
    const bool preparedInHand = std::any_of(leftovers.begin(), leftovers.end(),
                                            [](const OwnedLeftover& leftover) { return leftover.recorded; }) ||
                                moveNeverHappened(step);
    // A staged copy not found in a folder that is away proves nothing: the
    // folder is named, as undo names it.
    if (step.kind == FilingStepKind::copy && step.preparedFileIdentity && leftovers.empty())
        requireFolderFiledInto(step);
    if (recordsPreparedEvidence(step) && !preparedInHand) throw FilingError::discardAmbiguousEvidence(step.id);
    // Prepared without evidence: only a discard interrupted after it made
    // the journal forget the staged file, which must then still be here.
    if (step.state == FilingStepState::prepared && !preparedInHand &&
        (recordsPreparedEvidence(step) || leftovers.empty()))
        throw FilingError::discardAmbiguousEvidence(step.id);
    return leftovers;
}

}  // namespace

FilingResult DocumentFiler::discard(const support::UUID& operationID) {
    try {
        return withExclusiveAccessReturning(*journal, [&] { return discardLocked(operationID); });
    } catch (...) {
        return currentFailureResult(operationID);
    }
}

FilingResult DocumentFiler::discardLocked(const support::UUID& operationID) {
    std::optional<FilingOperation> stored = journal->operation(operationID);
    if (!stored) throw FilingError::operationMissing(operationID);
    FilingOperation operation = std::move(*stored);

    // Every refusal below is answered as blocked, but the stored operation
    // keeps its state: nothing is written.
    const auto refuse = [&](std::string message, std::exception_ptr cause = {}) {
        FilingResult result{operation.id, FilingOperationState::blocked, std::move(message)};
        result.cause = std::move(cause);
        return result;
    };
    const auto refuseWithCurrent = [&] { return refuse(currentFailureText(), std::current_exception()); };
    if (operation.state == FilingOperationState::undone)
        return FilingResult{operation.id, FilingOperationState::undone, operation.failure};
    if (operation.state != FilingOperationState::failed && operation.state != FilingOperationState::blocked) {
        const FilingError notDiscardable = FilingError::operationNotDiscardable(operation.id, operation.state);
        return refuse(notDiscardable.description(), std::make_exception_ptr(notDiscardable));
    }

    std::vector<FilingStep> steps = journal->steps(operationID);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const FilingStep& a, const FilingStep& b) { return a.ordinal < b.ordinal; });
    if (!operation.expectedStepCount ||
        *operation.expectedStepCount != static_cast<std::int64_t>(steps.size())) {
        const FilingError incomplete = FilingError::incompleteStep(operationID);
        return refuse(incomplete.description(), std::make_exception_ptr(incomplete));
    }

    // A staged copy that no record proves the step's own, holding the
    // document whole while the document is not whole in its place (a power
    // cut took the document's unsynced bytes and the record of the copy),
    // is never named for the user to remove: the document goes back from it
    // before anything is judged, and the copy is then proven by its bytes.
    for (const FilingStep& step : steps) {
        if (step.kind != FilingStepKind::copy) continue;
        for (const support::FileURL& sibling : {stagedCopyURL(step), cleanupQuarantineURL(step)}) {
            bool unproven = false;
            try {
                unproven = checkedPathExists(sibling) && !proveOwnLeftover(step, sibling);
            } catch (...) {
            }
            if (!unproven) continue;
            try {
                putDocumentBackFrom(operation, steps, sibling);
            } catch (...) {
                return refuseWithCurrent();
            }
        }
    }

    std::exception_ptr sourceProblem;
    try {
        validateNoSymlinkAncestors(operation.sourceURL);
        if (DocumentHash::hash(operation.sourceURL) != operation.sourceFingerprint)
            sourceProblem = std::make_exception_ptr(FilingError::sourceChanged(operation.sourceURL));
    } catch (...) {
        sourceProblem = std::current_exception();
    }

    // Every step is examined: a filed file that changed since, or a folder
    // filed into that is away, is what holds undo as well, so the refusal
    // names it before anything else.
    std::vector<std::vector<OwnedLeftover>> leftovers;
    std::exception_ptr firstEvidence, changedOutput;
    for (const FilingStep& step : steps) {
        try {
            leftovers.push_back(examineForDiscard(step));
        } catch (const FilingError& error) {
            const bool changed = error.errorCase() == FilingError::Case::outputChanged ||
                                 error.errorCase() == FilingError::Case::outputNotOwned ||
                                 error.errorCase() == FilingError::Case::destinationFolderUnavailable;
            if (changed && !changedOutput) changedOutput = std::current_exception();
            if (!firstEvidence) firstEvidence = std::current_exception();
        } catch (...) {
            if (!firstEvidence) firstEvidence = std::current_exception();
        }
    }
    if (changedOutput) return refuse(failureText(changedOutput), changedOutput);
    if (firstEvidence) return refuse(failureText(firstEvidence), firstEvidence);

    if (sourceProblem) {
        // A document that is simply gone, with no trace of this operation
        // left, was removed by someone else; anything else stands in the way.
        bool absent = false;
        try {
            absent = sourceIsSafelyAbsent(operation.sourceURL);
        } catch (...) {
            return refuseWithCurrent();
        }
        if (!absent) return refuse(failureText(sourceProblem), sourceProblem);
    }

    // Only now, with every step examined, do the copies of its own that an
    // interrupted or failed copy left go: a staged file never published
    // holds nothing the document does not.
    for (std::size_t index = 0; index < steps.size(); ++index) {
        FilingStep& step = steps[index];
        for (const OwnedLeftover& leftover : leftovers[index]) {
            try {
                // The journal forgets the prepared file before it goes, so a
                // crash in between leaves a file proven by its bytes alone.
                // A document the user removed is written back from it first:
                // it may be the last file holding the document's bytes.
                const auto forget = [&] {
                    if (!recordsPreparedEvidence(step)) return;
                    forgetPreparedEvidence(step);
                    journal->update(step);
                };
                DocumentPlaceWatch watch(
                    operation, steps, [&](const HeldFile& held) { keepHeldStagedCopy(step, held); }, forget);
                removeThroughCleanupQuarantine(step, leftover, watch);
            } catch (...) {
                return refuseWithCurrent();
            }
        }
    }

    operation.state = FilingOperationState::undone;
    operation.failure.reset();
    journal->update(operation);
    return FilingResult{operation.id, FilingOperationState::undone, std::nullopt};
}

}  // namespace document_filing
