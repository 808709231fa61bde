// Settling a failed or blocked operation that provably changed nothing. It
// looks at the journal and the disk and, at most, writes the operation's
// state: no file is moved, copied or removed.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "failure_text.hpp"
#include "posix_failure.hpp"

namespace document_filing {

namespace {

// A missing path is told apart from one that cannot be examined: only the
// former is proof of absence.
bool checkedPathExists(const support::FileURL& url) {
    validateNoSymlinkAncestors(url.deletingLastPathComponent());
    struct stat status {};
    if (::lstat(url.path().c_str(), &status) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw lastPosixFailure();
}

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
// may have: a published output, a sibling file, or recorded evidence.
void validateDiscardableNoEffect(const FilingStep& step) {
    const support::FileURL& destination = step.destinationURL;
    if (checkedPathExists(destination) && step.preparedFileIdentity &&
        *step.preparedFileIdentity == fileIdentity(destination))
        throw FilingError::discardPublishedEvidence(destination);
    if (step.publishedFileIdentity) throw FilingError::discardPublishedEvidence(destination);
    if (step.preparedURL && checkedPathExists(*step.preparedURL))
        throw FilingError::discardPreparedEvidence(*step.preparedURL);
    for (const support::FileURL& sibling : {stagedCopyURL(step), cleanupQuarantineURL(step)})
        if (checkedPathExists(sibling)) throw FilingError::discardPreparedEvidence(sibling);
    if (step.undoQuarantineURL && checkedPathExists(*step.undoQuarantineURL))
        throw FilingError::discardPreparedEvidence(*step.undoQuarantineURL);
    if (const support::FileURL quarantine = undoQuarantineURL(step); checkedPathExists(quarantine))
        throw FilingError::discardPreparedEvidence(quarantine);

    if (step.preparedURL || step.preparedFingerprint || step.preparedFileIdentity || step.observedFingerprint ||
        step.undoQuarantineURL || step.undoQuarantineFingerprint || step.undoQuarantineFileIdentity)
        throw FilingError::discardAmbiguousEvidence(step.id);
    if (step.state == FilingStepState::prepared || step.state == FilingStepState::completed ||
        step.state == FilingStepState::undoPending)
        throw FilingError::discardAmbiguousEvidence(step.id);
}

}  // namespace

FilingResult DocumentFiler::discard(const support::UUID& operationID) {
    try {
        return withExclusiveAccessReturning(*journal, [&] { return discardLocked(operationID); });
    } catch (...) {
        return FilingResult{operationID, FilingOperationState::failed, currentFailureText()};
    }
}

FilingResult DocumentFiler::discardLocked(const support::UUID& operationID) {
    std::optional<FilingOperation> stored = journal->operation(operationID);
    if (!stored) throw FilingError::operationMissing(operationID);
    FilingOperation operation = std::move(*stored);

    // Every refusal below is answered as blocked, but the stored operation
    // keeps its state: nothing is written.
    const auto refuse = [&](std::string message) {
        return FilingResult{operation.id, FilingOperationState::blocked, std::move(message)};
    };
    if (operation.state == FilingOperationState::undone)
        return FilingResult{operation.id, FilingOperationState::undone, operation.failure};
    if (operation.state != FilingOperationState::failed && operation.state != FilingOperationState::blocked)
        return refuse(FilingError::operationNotDiscardable(operation.id, operation.state).description());

    std::vector<FilingStep> steps = journal->steps(operationID);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const FilingStep& a, const FilingStep& b) { return a.ordinal < b.ordinal; });
    if (!operation.expectedStepCount ||
        *operation.expectedStepCount != static_cast<std::int64_t>(steps.size()))
        return refuse(FilingError::incompleteStep(operationID).description());

    std::optional<std::string> sourceProblem;
    try {
        validateNoSymlinkAncestors(operation.sourceURL);
        if (DocumentHash::hash(operation.sourceURL) != operation.sourceFingerprint)
            sourceProblem = FilingError::sourceChanged(operation.sourceURL).description();
    } catch (...) {
        sourceProblem = currentFailureText();
    }

    for (const FilingStep& step : steps) {
        try {
            validateDiscardableNoEffect(step);
        } catch (...) {
            return refuse(currentFailureText());
        }
    }

    if (sourceProblem) {
        // A document that is simply gone, with no trace of this operation
        // left, was removed by someone else; anything else stands in the way.
        bool absent = false;
        try {
            absent = sourceIsSafelyAbsent(operation.sourceURL);
        } catch (...) {
            return refuse(currentFailureText());
        }
        if (!absent) return refuse(*sourceProblem);
    }

    operation.state = FilingOperationState::undone;
    operation.failure.reset();
    journal->update(operation);
    return FilingResult{operation.id, FilingOperationState::undone, std::nullopt};
}

}  // namespace document_filing
