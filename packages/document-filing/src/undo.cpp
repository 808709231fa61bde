// Reversing a filing operation step by step, each step journalled before and
// after its file operation so that an interrupted undo can be finished later.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_place.hpp"
#include "failure_text.hpp"
#include "leftover_staging.hpp"
#include "posix_failure.hpp"
#include "recorded_file.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"

namespace document_filing {

namespace {

// An undone step counts too: only undo settles a step that way. A forward
// pass over an operation half reversed would finish nothing, but re-read
// every published copy and record a reason of its own in each step. So
// does a move held after it was published: the document may be back in
// its place by the user's hand, as a refusal of undo asks, and a forward
// pass would move it out again.
bool carriesUndoEvidence(const FilingStep& step) {
    return step.state == FilingStepState::undoPending || step.state == FilingStepState::undone ||
           step.undoQuarantineURL.has_value() || heldAfterItMoved(step);
}

// A move step whose document the forward pass would still move.
bool movesTheDocument(const FilingStep& step) {
    return step.kind == FilingStepKind::move && !step.publishedFileIdentity &&
           step.state != FilingStepState::completed && step.state != FilingStepState::undone;
}

// A step already undone is never selected again, even when it still records
// its undo quarantine: its file is gone, and looking for it again would
// block an undo that was only interrupted between two steps.
bool needsUndo(const FilingStep& step) {
    if (step.state == FilingStepState::undone) return false;
    return step.state == FilingStepState::completed || step.state == FilingStepState::undoPending ||
           step.undoQuarantineURL.has_value();
}

// A step whose output was published is reversed through its own proofs,
// also when a forward pass since blocked it for an output that changed.
bool reversible(const FilingStep& step) { return needsUndo(step) || step.publishedFileIdentity.has_value(); }

// Where a step that never published anything ends once its operation is
// undone: a failure stays for the history, anything else is undone.
FilingStepState settledState(const FilingStep& step) {
    return step.state == FilingStepState::failed || step.state == FilingStepState::blocked
               ? FilingStepState::failed
               : FilingStepState::undone;
}

// A copy step that recorded its staged file, none of whose hidden names
// shows it.
bool stagedCopyOutOfSight(const FilingStep& step) {
    return step.kind == FilingStepKind::copy && step.preparedFileIdentity && !checkedPathExists(stagedCopyURL(step)) &&
           !checkedPathExists(cleanupQuarantineURL(step));
}

bool carriesIdentity(const FilingStep& step, const support::FileURL& url, const std::string& identity) {
    try {
        return recordedFileAt(step, identity, url);
    } catch (...) {
        return false;
    }
}

// Whether the forward pass that finishes an unsettled filing may run
// before undo: where it would still move the document, only out of the
// folder it was filed from, since undo puts it back nowhere else. From a
// folder made anew at its path, the filing is reversed as far as it got.
bool mayMoveTheDocument(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    if (std::none_of(steps.begin(), steps.end(), movesTheDocument)) return true;
    try {
        openFolderFiledFrom(operation, steps);
    } catch (...) {
        return false;
    }
    return true;
}

// The file a refusal names as the one that holds it (an output changed
// or not the operation's own): that one is not among the others left.
std::optional<support::FileURL> fileTheRefusalNames(const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (const FilingError& error) {
        switch (error.errorCase()) {
        case FilingError::Case::outputChanged:
        case FilingError::Case::outputNotOwned:
            return error.url();
        default:
            break;
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Where the filed files of a refused undo lie: a file it moved aside under
// its undo quarantine and could not remove is named there, and any other
// filed file still at its name, but the one the refusal names, is one this
// undo left untouched. A moved document whose bytes stand in its place
// again is named there. A look that fails counts as nothing found.
void describeFiledFilesLeft(const FilingOperation& operation, const std::vector<FilingStep>& steps,
                            FilingResult& result) {
    const std::optional<support::FileURL> named = fileTheRefusalNames(result.cause);
    const bool moved = std::any_of(steps.begin(), steps.end(), [](const FilingStep& step) {
        return step.kind == FilingStepKind::move && step.publishedFileIdentity.has_value();
    });
    try {
        if (moved && documentBytesInPlace(operation, steps)) result.documentBackAt = operation.sourceURL;
    } catch (...) {
    }
    for (const FilingStep& step : steps) {
        if (step.state == FilingStepState::undone || !step.publishedFileIdentity) continue;
        if (named && samePath(*named, step.destinationURL)) continue;
        const support::FileURL quarantine = undoQuarantineOf(step);
        try {
            const bool kept = result.filedBytesKeptAt && samePath(*result.filedBytesKeptAt, step.destinationURL);
            if (checkedPathExists(step.destinationURL)) {
                if (!kept) result.outputsLeftUntouched = true;
            } else if (checkedPathExists(quarantine) &&
                       !(result.filedBytesKeptAt && samePath(*result.filedBytesKeptAt, quarantine))) {
                result.outputsHiddenAt.push_back(quarantine);
            }
        } catch (...) {
        }
    }
}

// Where the document the filing moved away lies when undo stops: at the
// move's destination, where the very file stands there that the move
// recorded (published, or prepared, where the record of its publication
// failed), or, where the steps as last read record neither (the journal
// refused to be read again), the file the filing recorded as the
// document. A look that fails names nothing.
std::optional<support::FileURL> movedDocumentLeftAt(const FilingOperation& operation,
                                                   const std::vector<FilingStep>& steps) {
    std::optional<std::string> document;
    if (operation.sourceFileStamp)
        if (const std::string_view identity = support::fileStampParts(*operation.sourceFileStamp).identity;
            !identity.empty())
            document = std::string(identity);
    for (const FilingStep& step : steps) {
        if (step.kind != FilingStepKind::move) continue;
        const std::optional<std::string>& moved = step.publishedFileIdentity ? step.publishedFileIdentity
                                                  : step.preparedFileIdentity ? step.preparedFileIdentity
                                                                              : document;
        try {
            if (checkedPathExists(step.destinationURL) && recordedFileAt(step, moved, step.destinationURL))
                return step.destinationURL;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// Answers the moved document's digest.
std::string validateMovedDocument(const FilingStep& step) {
    if (!pathExists(step.destinationURL) || !recordedFileAt(step, step.publishedFileIdentity, step.destinationURL))
        throw FilingError::outputNotOwned(step.destinationURL);
    std::string digest = DocumentHash::hash(step.destinationURL);
    if (!isMovedDigest(step, digest)) throw FilingError::outputChanged(step.destinationURL);
    return digest;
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
    if (operation.state == FilingOperationState::undone) {
        FilingResult result{operation.id, operation.state, operation.failure};
        result.documentInPlace = documentBytesInPlace(operation, journal->steps(operationID));
        return result;
    }

    std::vector<FilingStep> steps = journal->steps(operationID);
    try {
        const bool undoStarted = std::any_of(steps.begin(), steps.end(), carriesUndoEvidence);
        if (operation.state != FilingOperationState::completed &&
            operation.state != FilingOperationState::undoPending && !undoStarted &&
            mayMoveTheDocument(operation, steps)) {
            // Only a settled filing is undone as a whole: finish it first.
            // One that cannot be finished, whatever holds it, is reversed as
            // far as it got. What stopped the filing stays the reason of its
            // steps: the pass keeps the reasons it finds.
            completeForwardSteps(operation, true);
            stored = journal->operation(operationID);
            if (!stored) throw FilingError::operationMissing(operationID);
            operation = std::move(*stored);
        }

        operation.state = FilingOperationState::undoPending;
        operation.failure.reset();
        journal->update(operation);

        steps = journal->steps(operationID);
    } catch (...) {
        // Stopped before a step was reversed, by the library's failure as a
        // rule, which the pass that finishes the filing may meet once it
        // moved the document: the answer says where the document lies, by
        // the steps as the journal last answered them.
        FilingResult result = currentFailureResult(operationID);
        try {
            steps = journal->steps(operationID);
        } catch (...) {
        }
        result.movedDocumentAt = movedDocumentLeftAt(operation, steps);
        return result;
    }
    // The move (always the last ordinal) goes back first, so the document
    // is in its place again before any copy disappears.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const FilingStep& a, const FilingStep& b) { return a.ordinal > b.ordinal; });

    // Unlike the forward pass, an injected crash is recorded here like any
    // other failure. A step being reversed is blocked; a step that never
    // published keeps its own record, failure included, and only the
    // operation names what holds it.
    const auto block = [&](FilingStep* step, std::exception_ptr cause) {
        const std::string message = failureText(cause);
        if (step && reversible(*step)) {
            step->state = FilingStepState::blocked;
            step->failure = message;
            try {
                journal->update(*step);
            } catch (...) {
            }
        }
        operation.state = FilingOperationState::blocked;
        operation.failure = message;
        try {
            journal->update(operation);
        } catch (...) {
        }
        FilingResult result{operation.id, FilingOperationState::blocked, message};
        result.cause = std::move(cause);
        result.outputsRemoved = undoRemoved_;
        result.filedBytesKeptAt = undoKeptBytesAt_;
        describeFiledFilesLeft(operation, steps, result);
        result.movedDocumentAt = movedDocumentLeftAt(operation, steps);
        return result;
    };

    // The document's place is looked at again right before and right after
    // each file of the operation's own that holds the filed bytes goes: the
    // user may remove the document, or save over it, while undo runs.
    undoOperation_ = &operation;
    undoSteps_ = &steps;
    undoRemoved_.clear();
    undoKeptBytesAt_.reset();
    struct ForgetGuard {
        DocumentFiler& filer;
        ~ForgetGuard() {
            filer.undoOperation_ = nullptr;
            filer.undoSteps_ = nullptr;
            filer.undoRemoved_.clear();
            filer.undoKeptBytesAt_.reset();
        }
    } forgetGuard{*this};

    // Before anything is touched: an output missing from a folder that is
    // not there as it was filed to (a stick not plugged in) stops the undo
    // now, not once other copies are gone.
    for (FilingStep& step : steps) {
        if (step.state == FilingStepState::undone) continue;
        try {
            if (reversible(step)) {
                if (!checkedPathExists(step.destinationURL)) outputRemovedByUser(step);
            } else if (stagedCopyOutOfSight(step)) {
                // A staged copy not found in a folder that is away may be
                // the last file holding the document's bytes.
                requireFolderFiledInto(step);
            }
        } catch (...) {
            return block(&step, std::current_exception());
        }
    }

    std::vector<support::FileURL> notFound;
    bool documentKept = false;
    for (FilingStep& step : steps) {
        if (step.state == FilingStepState::undone) continue;
        // Once the move is back, and before the first copy goes: the
        // document's bytes must stay where the user finds them, and
        // nothing is touched while something else stands in their place.
        // A moved document the user removed brings nothing back, so the
        // place is looked at before it is settled: settled ahead of a
        // refusal, it would go unnamed by the undo that ends the operation.
        // One that lies in its undo quarantine is not missing: its removal
        // writes the original back from it, where the place is empty.
        const bool movedDocumentMissing =
            step.kind == FilingStepKind::move && reversible(step) && !checkedPathExists(step.destinationURL) &&
            !checkedPathExists(undoQuarantineOf(step));
        // A file undo writes back itself is never taken for the moved
        // document put back by the user, even where it gets the inode the
        // removed document freed.
        bool writtenBack = false;
        if ((step.kind == FilingStepKind::copy || movedDocumentMissing) && !documentKept) {
            try {
                writtenBack = movedDocumentMissing && !checkedPathExists(operation.sourceURL);
                keepDocumentInItsPlace(operation, steps);
            } catch (...) {
                return block(nullptr, std::current_exception());
            }
            documentKept = true;
        }
        try {
            const bool missing =
                reversible(step) ? reverseStep(step, operation, writtenBack) : settleUnfinishedStep(step, operation);
            if (missing) notFound.push_back(step.destinationURL);
        } catch (...) {
            // A step is marked undone only once its file is back or gone:
            // where that holds for this one and every step after it, only
            // its record failed, and the files are as before the filing.
            const bool lastRecordOnly =
                std::all_of(steps.begin() + (&step - steps.data()), steps.end(),
                            [](const FilingStep& left) { return left.state == FilingStepState::undone; });
            FilingResult result = block(&step, std::current_exception());
            if (lastRecordOnly) {
                try {
                    result.documentInPlace = documentBytesInPlace(operation, steps);
                    result.outputsNotFound = std::move(notFound);
                    result.undoneOnDisk = true;
                } catch (...) {
                }
            }
            return result;
        }
    }
    // A write-back cut short was finished or removed by the look at the
    // document's place before the first copy went.
    const bool documentInPlace = documentBytesInPlace(operation, steps);

    operation.state = FilingOperationState::undone;
    operation.failure.reset();
    FilingResult result{operation.id, FilingOperationState::undone, std::nullopt};
    try {
        journal->update(operation);
    } catch (...) {
        // Failed as any failure of the journal is, but the files are as
        // before the filing, and the caller may say so.
        result = currentFailureResult(operation.id);
        result.undoneOnDisk = true;
    }
    result.outputsNotFound = std::move(notFound);
    result.documentInPlace = documentInPlace;
    return result;
}

bool DocumentFiler::reverseStep(FilingStep& step, const FilingOperation& operation, bool documentWrittenBack) {
    if (!documentWrittenBack && undoAlreadyApplied(step)) return false;
    const bool missing = step.kind == FilingStepKind::copy ? undoCopy(step) : undoMove(step, operation);
    step.state = FilingStepState::undone;
    step.failure.reset();
    journal->update(step);
    return missing;
}

bool DocumentFiler::settleUnfinishedStep(FilingStep& step, const FilingOperation& operation) {
    // A rename into place whose record was lost: the output carries the
    // identity the step prepared, so it is completed and then reversed.
    if (step.preparedFileIdentity && checkedPathExists(step.destinationURL) &&
        carriesIdentity(step, step.destinationURL, *step.preparedFileIdentity)) {
        try {
            completeIfAlreadyPublished(step);
        } catch (...) {
            // A move is recorded with whatever bytes it carried, and goes
            // back all the same.
            if (!step.publishedFileIdentity) throw;
        }
        return reverseStep(step, operation);
    }
    // A prepared move whose document is no longer in its place may have
    // carried whatever stands at its destination now (an editor's version
    // saved over the document just before the rename, whose record a kill
    // cut off): that file is named and stays, and so does everything else,
    // until it is moved away.
    if (step.kind == FilingStepKind::move && step.preparedFileIdentity && checkedPathExists(step.destinationURL) &&
        !moveNeverHappened(step))
        throw FilingError::outputNotOwned(step.destinationURL);

    FilingStep settled = step;
    settled.state = settledState(step);
    forgetPreparedEvidence(settled);
    if (step.kind == FilingStepKind::copy) {
        // Only what is proven to be this step's own unpublished copy goes,
        // and the journal forgets it first; anything else under one of its
        // names stops the undo and is named.
        const support::FileURL staged = stagedCopyURL(step);
        if (step.preparedURL && !samePath(*step.preparedURL, staged) && checkedPathExists(*step.preparedURL))
            throw FilingError::discardPreparedEvidence(*step.preparedURL);
        for (const support::FileURL& sibling : {staged, cleanupQuarantineURL(step)}) {
            if (!checkedPathExists(sibling)) continue;
            std::optional<OwnedLeftover> owned = proveOwnLeftover(step, sibling);
            // Holding the document whole while the document is not whole
            // in its place, it is never named for the user to remove: the
            // power cut that took the document's unsynced bytes took its
            // record too. The document goes back from it first.
            if (!owned && putDocumentBackFrom(*undoOperation_, *undoSteps_, sibling))
                owned = proveOwnLeftover(step, sibling);
            if (!owned) throw FilingError::discardPreparedEvidence(sibling);
            // The journal forgets the file once the look at the document's
            // place has let it go, right before the unlink.
            // Where the document's place changed in the moment the file
            // went, its bytes go back under the staged name, recorded as
            // the step's prepared file again, for the next undo to prove.
            const auto forget = [&] { journal->update(settled); };
            const auto keepHeld = [&](const HeldFile& held) { keepHeldStagedCopy(step, held); };
            DocumentPlaceWatch watch(*undoOperation_, *undoSteps_, keepHeld, forget);
            removeThroughCleanupQuarantine(step, *owned, watch);
        }
    }
    // The step never published: an undo quarantine under its name is not
    // one of this operation's.
    if (const support::FileURL quarantine = undoQuarantineURL(step); checkedPathExists(quarantine))
        throw FilingError::discardPreparedEvidence(quarantine);

    // Prepared evidence with nothing on disk left to show for it (a staged
    // copy removed, a move that never happened, or a document gone without
    // this step having moved it) holds nothing of this operation's.
    journal->update(settled);
    step = settled;
    return false;
}

void DocumentFiler::keepHeldStagedCopy(FilingStep& step, const HeldFile& held) {
    FilingStep kept = step;
    kept.preparedURL = stagedCopyURL(step);
    kept.preparedFingerprint = held.fingerprint;
    const KeptBytes written = writeHeldBytes(held, stagedCopyURL(step));
    kept.preparedFileIdentity = written.identity;
    undoKeptBytesAt_ = written.url;
    journal->update(kept);
    step = std::move(kept);
}

bool DocumentFiler::undoMove(FilingStep& step, const FilingOperation& operation) {
    // An undo that was removing the moved document as a copy, below, and
    // stopped once it was in its quarantine.
    if (removeUndoQuarantineIfPresent(step)) return false;
    // The user removed the document from where it was filed: nothing is
    // left to move back, and the copies bring it back to its place.
    if (outputRemovedByUser(step)) return true;
    // The user put the approved bytes back in the document's place by a
    // copy (of the moved document or of a filed copy): nothing needs to go
    // into the inbox folder, whatever that folder is now, and the moved
    // document, proven just now, goes as a filed copy does.
    const bool carriesOriginal = validateMovedDocument(step) == step.expectedFingerprint;
    if (carriesOriginal && bytesStandInPlace(step.sourceURL, step.expectedFingerprint)) {
        removeThroughUndoQuarantine(step);
        return false;
    }
    // The move carried the version an editor saved, and the document is
    // back in its place by the user's hand: that version is the user's, held
    // nowhere else, and has no place to go back to. It stays, named, until
    // the user moves it elsewhere.
    if (!carriesOriginal && documentStandsInPlace(operation, *undoSteps_))
        throw FilingError::outputChanged(step.destinationURL);
    // The document's former place must still be free, in the folder it was
    // filed from: whatever took the place stays, and so does the document.
    // What stands there is named before the folder is judged: no file put
    // back by hand could take a place that is taken.
    validateNoSymlinkAncestors(step.sourceURL);
    if (checkedPathExists(step.sourceURL)) throw FilingError::documentPlaceTaken(step.sourceURL);
    step.state = FilingStepState::undoPending;
    journal->update(step);
    // The rename goes into the folder as it was proven, never through its
    // path again.
    const support::UniqueFd folder = openFolderNamingAFile(operation, *undoSteps_);
    const std::string name = step.sourceURL.lastPathComponent();
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        throw FilingError::documentPlaceTaken(step.sourceURL);
    const auto moved = support::lstatPath(step.destinationURL.path());
    if (!moved) throw lastPosixFailure();
    if (::fstat(folder.get(), &status) != 0) throw lastPosixFailure();
    if (moved->st_dev != status.st_dev) throw FilingError::crossVolumeMove(step.destinationURL, step.sourceURL);
    const int error = support::renameExclusive(AT_FDCWD, step.destinationURL.path(), folder.get(), name);
    if (error == EXDEV) throw FilingError::crossVolumeMove(step.destinationURL, step.sourceURL);
    try {
        if (error) throw posixFailure(error);
        if (const int syncError = support::syncReliedOn(folder.get())) throw posixFailure(syncError);
    } catch (const support::Error& failure) {
        // A rename the inbox folder refused is named by that folder; once
        // the document is back, only the sync failed, and the refusal says
        // so.
        if (error) rethrowAsNotWrittenBack(step.sourceURL.deletingLastPathComponent());
        throw FilingError::documentNotSynced(step.sourceURL.deletingLastPathComponent(), failure);
    }
    return false;
}

}  // namespace document_filing
