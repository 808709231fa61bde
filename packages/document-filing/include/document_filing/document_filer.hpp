#pragma once
// The filing engine: carries out one plan (copies of a document to approved
// folders and optionally the move of the document itself) as a journalled
// operation. Every file operation is preceded by a journal write of its
// phase and followed by one of its evidence, so a process that dies at any
// point leaves a state that a later forward pass finishes or blocks. No
// existing file is ever replaced: copies are staged as hidden siblings and
// published by an exclusive rename.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_filing/filing_error.hpp"
#include "document_filing/filing_journal.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_filing/filing_records.hpp"
#include "document_filing/filing_result.hpp"

namespace document_filing {

struct OwnedLeftover;
struct HeldFile;
class RemovalWatch;
class WatchedJournal;

class DocumentFiler {
public:
    // Called at each crash point; a throw stops the engine right there, with
    // nothing more written, as a crash at that point would. The application
    // leaves it empty; tests and the crash harness set it.
    using CrashInjector = std::function<void(const FilingCrashPoint&)>;

    explicit DocumentFiler(std::shared_ptr<FilingJournal> journal);

    std::shared_ptr<FilingJournal> journal;
    CrashInjector crashInjector;

    // Files the plan and answers its outcome; never throws. A plan whose id
    // is already journalled is reconciled instead of filed again. A
    // compressed working copy the plan carries is deleted in every case
    // where it is provably a file of its own (a regular file that is neither
    // the document nor a destination, by device and inode); otherwise it is
    // left in place and the result names it.
    FilingResult execute(const FilingPlan& plan);

    // Brings an interrupted operation to a settled state: finishes it when
    // the journal and the disk prove how, blocks it with the reason when they
    // do not, and resumes an interrupted undo. Settled operations are
    // answered as stored. Never throws.
    FilingResult reconcile(const support::UUID& operationID);

    // Reverses a filing, the move first and then the copies from the last to
    // the first. A copy is never deleted in place: it is renamed to its undo
    // quarantine, proven to be the published file, and only then removed; a
    // copy or moved document the user removed counts as reversed while the
    // folder it was filed into is still on its volume. No copy goes before a
    // file stands in the document's place: where none does, the document is
    // first written back there from a proven copy. An operation that is not
    // yet settled is finished first; one that cannot be finished is reversed
    // as far as it got, its own unpublished copies removed and its failed
    // step keeping its failure.
    // Whatever cannot be proven blocks the operation and is named. Never
    // throws.
    FilingResult undo(const support::UUID& operationID);
    FilingResult undo(const FilingPlan& plan);

    // Marks a failed or blocked operation undone when it provably changed
    // nothing: no output, no sibling file but copies of its own that were
    // never published (removed on the way through the cleanup quarantine),
    // no recorded evidence that the disk does not account for (a prepared
    // move whose document is still in its place counts as nothing done),
    // and the document unchanged or simply gone. Moves and copies nothing; a
    // refusal writes nothing. Never throws.
    FilingResult discard(const support::UUID& operationID);

    // After a failed copy: removes the step's own unpublished staged file
    // through the cleanup quarantine, and clears its prepared evidence.
    // Anything it cannot prove to be the step's own is left alone. Neither
    // the step's state nor the journal is touched.
    void cleanupOwnedUnpublishedStaging(FilingStep& step);
    // The same, with the step's record written through `recordForgotten`
    // (given the step without its prepared evidence) after the file has
    // gone into quarantine and before it is unlinked; a throw from it puts
    // the file back and is passed up.
    void cleanupOwnedUnpublishedStaging(FilingStep& step,
                                        const std::function<void(const FilingStep&)>& recordForgotten);
    static support::FileURL stagingCleanupQuarantineURL(const FilingStep& step);

    // The steps of a plan: the copies in order (ordinals 0...), then the move.
    static std::vector<FilingStep> makeSteps(const FilingPlan& plan);

private:
    FilingResult executeLocked(const FilingPlan& plan);
    FilingResult reconcileLocked(const support::UUID& operationID);
    FilingResult undoLocked(const support::UUID& operationID);
    FilingResult discardLocked(const support::UUID& operationID);

    // The forward pass shared by execute, reconcile and undo; it works from
    // the journal's records, never from memory.
    FilingResult completeForwardSteps(FilingOperation operation, bool reconciling);
    void completeForwardStep(FilingStep& step, const FilingOperation& operation);
    FilingResult recordStepFailure(FilingStep& step, FilingOperation& operation,
                                   FilingOperationState stateOnFailure, bool reconciling,
                                   std::exception_ptr cause);

    void prepareCopy(FilingStep& step, const FilingOperation& operation);
    void publishPreparedCopy(FilingStep& step);
    void prepareMove(FilingStep& step, const FilingOperation& operation);
    void publishPreparedMove(FilingStep& step);

    // Recognises a rename that happened but was never journalled.
    bool completeIfAlreadyPublished(FilingStep& step);
    // Records the output at the step's destination as published once it is
    // proven: the identity the step prepared, or the one its own rename
    // just carried there, and the expected digest. A move is recorded with
    // whatever bytes it carried before it fails as changed.
    void completePublishedStep(FilingStep& step, const std::optional<std::string>& carriedIdentity = std::nullopt);
    // Proves that the destination still holds what the step published.
    void validateOwnedPublishedOutput(const FilingStep& step) const;

    // Undo of one step; each takes the step in-out and journals it, and
    // answers true where the step's output was not found (removed by the
    // user), so nothing was reversed on disk.
    // `documentWrittenBack`: the document's place was empty and undo wrote
    // it back, so a moved document is not there by the user's hand.
    bool reverseStep(FilingStep& step, const FilingOperation& operation, bool documentWrittenBack = false);
    bool undoMove(FilingStep& step, const FilingOperation& operation);
    bool undoCopy(FilingStep& step);
    // The step's published file, proven by the caller: moved exclusively
    // to its undo quarantine, proven there the very file published,
    // recorded, and only then removed.
    void removeThroughUndoQuarantine(FilingStep& step);
    // A step that never published anything, of an operation being undone
    // after it could not be finished: its own unpublished copies go, its
    // record is settled; an output it published without a record is
    // completed and reversed.
    bool settleUnfinishedStep(FilingStep& step, const FilingOperation& operation);
    // Recognises a step whose reversal happened but was never journalled,
    // and records it undone.
    bool undoAlreadyApplied(FilingStep& step);
    // Proves and removes a copy left in its undo quarantine by an earlier
    // undo; a file there that is not the step's goes back to the
    // destination's name and blocks the undo.
    bool removeUndoQuarantineIfPresent(FilingStep& step);
    // Removes the step's quarantined copy, proven and recorded as
    // `identity` and `digest`, with the look at the document's place.
    void removeProvenQuarantine(FilingStep& step, const support::FileURL& quarantine, const std::string& identity,
                                const std::string& digest);
    // Removes a copy's leftover proven to be its own in two moves: an
    // exclusive rename to the step's cleanup quarantine, then a verified
    // unlink, with `watch` looking right before and after it (a throw
    // before the unlink puts the file back). A crash in between leaves a
    // file recovery recognises.
    void removeThroughCleanupQuarantine(const FilingStep& step, const OwnedLeftover& leftover, RemovalWatch& watch);
    // The bytes of a published copy whose name went in the very moment the
    // document's place changed: written anew under the copy's name and
    // recorded as the step's published file, so the next undo finds it.
    void keepHeldCopy(FilingStep& step, const HeldFile& held);
    // The same for a copy never published: back under its staged name,
    // recorded as the step's prepared file again.
    void keepHeldStagedCopy(FilingStep& step, const HeldFile& held);
    // Puts a quarantined file (staged or published) back under its former
    // name; refused when that name was taken meanwhile.
    void restoreFromQuarantine(const support::FileURL& quarantine, const support::FileURL& target);

    // Any failure of the hook becomes a fresh FilingInjectedCrash.
    void crashPoint(FilingCrashPoint::Kind kind, const support::UUID& stepID) const;

    // The journal given, as `journal` passes every call to it: keeps the
    // errors its calls failed with, so that a pass tells the library's
    // failure from the filing's by the failure itself.
    std::shared_ptr<const WatchedJournal> watchedJournal_;

    // Set while an undo runs: the operation and its steps, whose
    // document's place is looked at right before and right after each file
    // of the operation's own that holds the filed bytes is unlinked (the
    // user may remove the document, or save over it, meanwhile).
    const FilingOperation* undoOperation_ = nullptr;
    const std::vector<FilingStep>* undoSteps_ = nullptr;
    // What the running undo did to the filed files so far, so that a
    // refusal can say it: the ones it removed, and where it wrote the bytes
    // of one whose removal it could not let stand.
    std::vector<support::FileURL> undoRemoved_;
    std::optional<support::FileURL> undoKeptBytesAt_;
};

}  // namespace document_filing
