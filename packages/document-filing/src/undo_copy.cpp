// Removing a published copy through its undo quarantine: an exclusive rename
// to a hidden sibling, proof that it is the very file the step published,
// its record in the journal, and only then the removal.
#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_place.hpp"
#include "leftover_staging.hpp"
#include "recorded_file.hpp"
#include "support/file_manager.hpp"
#include "watched_removal.hpp"

namespace document_filing {

namespace {

// Inside a handler, once the file is back under the step's own name: a
// refusal for the inbox folder that found no visible file to name (this
// one lay in its quarantine as it looked) names it, for the user to put
// back; anything else passes as it is.
[[noreturn]] void rethrowNamingTheFile(const FilingStep& step) {
    try {
        throw;
    } catch (const FilingError& error) {
        if (error.errorCase() != FilingError::Case::documentFolderUnavailable || !error.url() ||
            error.destinationURL())
            throw;
        throw FilingError::documentFolderUnavailable(*error.url(), step.destinationURL,
                                                     step.kind == FilingStepKind::move
                                                         ? FilingError::NamedFile::movedDocument
                                                         : FilingError::NamedFile::copy);
    }
}

}  // namespace

bool DocumentFiler::undoCopy(FilingStep& step) {
    if (removeUndoQuarantineIfPresent(step)) return false;
    // A copy the user removed already is reversed: undo keeps the document
    // in its place before any copy goes.
    if (outputRemovedByUser(step)) return true;
    validateOwnedPublishedOutput(step);
    removeThroughUndoQuarantine(step);
    return false;
}

void DocumentFiler::removeThroughUndoQuarantine(FilingStep& step) {
    step.state = FilingStepState::undoPending;
    journal->update(step);
    crashPoint(FilingCrashPoint::Kind::beforeUndoQuarantine, step.id);

    const support::FileURL quarantine = undoQuarantineURL(step);
    validateDestinationAvailable(quarantine);
    renameExclusive(step.destinationURL, quarantine);

    const std::string identity = fileIdentity(quarantine);
    const std::string digest = DocumentHash::hash(quarantine);
    if (step.publishedFileIdentity &&
        isRecordedFile(step, *step.publishedFileIdentity, identity, quarantine.deletingLastPathComponent()) &&
        digest == step.expectedFingerprint) {
        step.undoQuarantineURL = quarantine;
        step.undoQuarantineFingerprint = digest;
        step.undoQuarantineFileIdentity = identity;
        journal->update(step);
        crashPoint(FilingCrashPoint::Kind::afterUndoQuarantine, step.id);
        removeProvenQuarantine(step, quarantine, identity, digest);
        return;
    }
    // Swapped between the proof and the rename: the file is not ours to
    // remove, so it goes back where it was found.
    restoreFromQuarantine(quarantine, step.destinationURL);
    if (digest != step.expectedFingerprint) throw FilingError::outputChanged(step.destinationURL);
    throw FilingError::outputNotOwned(step.destinationURL);
}

bool DocumentFiler::removeUndoQuarantineIfPresent(FilingStep& step) {
    const support::FileURL quarantine = undoQuarantineOf(step);
    if (!pathExists(quarantine)) return false;

    const std::string identity = fileIdentity(quarantine);
    const std::string digest = DocumentHash::hash(quarantine);
    const std::optional<std::string>& expectedIdentity =
        step.undoQuarantineFileIdentity ? step.undoQuarantineFileIdentity : step.publishedFileIdentity;
    const std::string& expectedDigest =
        step.undoQuarantineFingerprint ? *step.undoQuarantineFingerprint : step.expectedFingerprint;
    if (!expectedIdentity ||
        !isRecordedFile(step, *expectedIdentity, identity, quarantine.deletingLastPathComponent()) ||
        digest != expectedDigest) {
        // Only an undo that moved the file there and stopped before it
        // recorded it took it from the destination's name: a file swapped in
        // there before that rename goes back while the name is free. Any
        // other file under the hidden name is named by it and stays.
        const bool takenFromDestination =
            step.state == FilingStepState::undoPending && !step.undoQuarantineURL && !pathExists(step.destinationURL);
        if (!takenFromDestination) throw FilingError::outputNotOwned(quarantine);
        restoreFromQuarantine(quarantine, step.destinationURL);
        throw FilingError::outputNotOwned(step.destinationURL);
    }

    // A rename into quarantine that an interrupted undo never recorded: the
    // evidence goes into the journal before the file goes away.
    if (!step.undoQuarantineURL) {
        step.undoQuarantineURL = quarantine;
        step.undoQuarantineFingerprint = digest;
        step.undoQuarantineFileIdentity = identity;
        journal->update(step);
    }
    removeProvenQuarantine(step, quarantine, identity, digest);
    return true;
}

void DocumentFiler::removeProvenQuarantine(FilingStep& step, const support::FileURL& quarantine,
                                           const std::string& identity, const std::string& digest) {
    // The proof is made once more through the descriptor that reads the
    // file, and the document must still stand in its place right before
    // the copy goes (and right after); where it cannot be kept there, the
    // copy goes back to its name.
    DocumentPlaceWatch watch(*undoOperation_, *undoSteps_, [&](const HeldFile& held) { keepHeldCopy(step, held); });
    try {
        unlinkWatchedRegularFile(
            quarantine, [&identity](const std::string& found) { return found == identity; }, digest, &watch);
        undoRemoved_.push_back(step.destinationURL);
    } catch (...) {
        // Gone, with the document's place as it should be, where only the
        // sync of its folder failed after the unlink.
        if (watch.removedTheFile()) undoRemoved_.push_back(step.destinationURL);
        bool restored = false;
        if (watch.keptTheFile()) {
            try {
                restoreFromQuarantine(quarantine, step.destinationURL);
                restored = true;
            } catch (...) {
            }
        }
        if (restored) rethrowNamingTheFile(step);
        throw;
    }
}

void DocumentFiler::keepHeldCopy(FilingStep& step, const HeldFile& held) {
    // Under the copy's name it is the step's published file again; where
    // that name was taken, it is the step's undo quarantine, as before.
    const KeptBytes kept = writeHeldBytes(held, step.destinationURL);
    undoKeptBytesAt_ = kept.url;
    if (samePath(kept.url, step.destinationURL)) {
        step.publishedFileIdentity = kept.identity;
    } else {
        step.undoQuarantineURL = kept.url;
        step.undoQuarantineFingerprint = held.fingerprint;
        step.undoQuarantineFileIdentity = kept.identity;
    }
    journal->update(step);
}

bool DocumentFiler::undoAlreadyApplied(FilingStep& step) {
    // A move held once it was published may have been put back by the user,
    // as the refusal asked.
    if (step.state != FilingStepState::undoPending && !heldAfterItMoved(step)) return false;
    if (step.kind == FilingStepKind::move && !step.undoQuarantineURL) {
        // The document is back at its place, carrying the identity and the
        // digest it was published with.
        // A quarantine under the step's name means an undo that went the
        // way of a copy and was stopped before it recorded it: the file in
        // its place may be a link to the very file moved there, but the
        // quarantine must still go.
        if (pathExists(step.destinationURL) || !step.publishedFileIdentity || !pathExists(step.sourceURL) ||
            pathExists(undoQuarantineURL(step)))
            return false;
        if (!recordedFileAt(step, step.publishedFileIdentity, step.sourceURL)) return false;
        if (!carriesMovedBytes(step, step.sourceURL)) return false;
        // Back by a rename whose folder sync never came or failed.
        support::makeEntryDurable(step.sourceURL.path());
    } else {
        // A copy, or a moved document that went as one since its bytes
        // were back in the document's place.
        if (pathExists(undoQuarantineOf(step)) || pathExists(step.destinationURL)) return false;
    }
    step.state = FilingStepState::undone;
    step.failure.reset();
    journal->update(step);
    return true;
}

void DocumentFiler::restoreFromQuarantine(const support::FileURL& quarantine,
                                          const support::FileURL& target) {
    if (pathExists(target)) throw FilingError::destinationAlreadyExists(target);
    renameExclusive(quarantine, target);
}

}  // namespace document_filing
