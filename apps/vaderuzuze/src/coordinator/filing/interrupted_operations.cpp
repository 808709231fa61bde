#include "coordinator/filing/interrupted_operations.hpp"
#include "coordinator/filing/in_flight_filings.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/reading/document_size_limit.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_journal_storage.hpp"
#include "support/file_identity.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingOperationState;
using document_library::LibraryIgnoreReason;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using file_renaming::RenameJournalEntry;
using file_renaming::RenameJournalState;

// Only these are still under way; partial, failed and blocked operations
// wait for the user in the history and are never touched here, unless
// every one of their steps is completed.
constexpr std::array<FilingOperationState, 3> kReconciledStates = {
    FilingOperationState::pending, FilingOperationState::running, FilingOperationState::undoPending};

const std::string kUndoneReview = "Ablage r\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen";
const std::string kSourceGone = "Vorgang verworfen \u00B7 Quelle nicht mehr vorhanden";
const std::string kInterruptedReview = "Unterbrochener Vorgang beendet \u00B7 erneut pr\u00FCfen";
const std::string kRenamedPrefix = "Ausgef\u00FChrt: ";

// Nothing at all at the path, not even a dangling link. Every other
// failure (ENOTDIR, EACCES, ...) means something may still be there.
bool nothingExistsAt(const support::FileURL& url) {
    errno = 0;
    return !support::lstatPath(url.path()) && errno == ENOENT;
}

std::optional<ObservedPDF> lookUp(const support::FileURL& url) {
    try {
        return InboxInventory::current(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// `failure`: what the journal stores as having stopped the operation,
// which the sentence names where it was the library.
void becomeWaiting(LibraryItem& item, FilingOperationState state,
                   const std::optional<std::string>& failure = std::nullopt) {
    item.state = LibraryItemState::waiting;
    item.reason = filingStateSentence(state, failure);
}

}  // namespace

InterruptedOperationRecovery::InterruptedOperationRecovery(Store& store,
                                                           file_renaming::RenameJournalStorage& renameJournal,
                                                           FilingReconcile reconcileFiling,
                                                           FingerprintCapture capture)
    : store_(store),
      renameJournal_(renameJournal),
      reconcileFiling_(std::move(reconcileFiling)),
      capture_(std::move(capture)) {}

InterruptedOperationRecovery InterruptedOperationRecovery::forStore(Store& store, FingerprintCapture capture) {
    auto filer = std::make_shared<document_filing::DocumentFiler>(
        std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    auto reconcile = [filer](const support::UUID& operationID) { filer->reconcile(operationID); };
    return InterruptedOperationRecovery(store, store.journal(), std::move(reconcile), std::move(capture));
}

void InterruptedOperationRecovery::run() {
    renameJournal_.reconcile();
    const std::vector<RenameJournalEntry> renames = renameJournal_.load();

    for (const auto& operation : store_.filingOperations()) {
        if (std::find(kReconciledStates.begin(), kReconciledStates.end(), operation.state) !=
            kReconciledStates.end())
            reconcileFiling_(operation.id);
    }
    // A stopped operation whose every step the journal holds as completed:
    // a journal write that reported an error had landed after all. The
    // engine's reconcile proves each output again and completes it, or
    // blocks it.
    for (const auto& id : store_.stoppedFilingOperationsWithEveryStepCompleted()) reconcileFiling_(id);

    // Read after the engine's reconcile, so that every repair sees the
    // state the engine reached.
    const Refusals refusals = store_.filingOperationNotes();
    std::unique_lock<std::mutex> filingsHeld;
    if (inFlight_) filingsHeld = inFlight_->hold();
    // Shared, not copied: the repairs below save through the store and
    // never change the list.
    const auto items = store_.sharedItems();
    for (const auto& item : *items) {
        if (inFlight_ && item.operationID && inFlight_->containsWhileHeld(*item.operationID)) continue;
        repair(item, renames, refusals);
    }
}

void InterruptedOperationRecovery::repair(const LibraryItem& item, const std::vector<RenameJournalEntry>& renames,
                                          const Refusals& refusals) {
    if (!item.operationID) return;
    if (auto operation = store_.filingOperation(*item.operationID))
        repairFromOperation(item, *operation, refusals);
    else
        repairFromRenames(item, renames);
}

// Every branch saves, also when nothing changed, so that the item always
// carries what its stored operation says now.
void InterruptedOperationRecovery::repairFromOperation(LibraryItem item,
                                                       const document_library::FilingOperation& operation,
                                                       const Refusals& refusals) {
    switch (operation.state) {
    case FilingOperationState::completed:
        item.state = LibraryItemState::completed;
        // A filing that did not see its own end (a crash before the
        // outcome's save, or a journal write that failed and left the rest
        // to this reconcile) left a reason that would say for ever that the
        // filing runs or stopped: the item says where it was filed, as the
        // filing itself says when it ends.
        if (namesUnfinishedFiling(item.reason)) item.reason = filedReasonOf(item, operation.id);
        break;
    case FilingOperationState::undone:
        repairAfterUndo(std::move(item));
        return;
    case FilingOperationState::pending:
    case FilingOperationState::running:
    case FilingOperationState::partial:
    case FilingOperationState::undoPending:
    case FilingOperationState::failed:
    case FilingOperationState::blocked:
        becomeWaiting(item, operation.state, operation.failure);
        // A refused undo or discard names what holds the operation and the
        // way out; the state's sentence would send the user back to the
        // action that was just refused.
        if (const auto refusal = refusals.find(operation.id); refusal != refusals.end())
            item.reason = refusal->second;
        break;
    }
    store_.saveItem(item);
}

std::string InterruptedOperationRecovery::filedReasonOf(const LibraryItem& item, const support::UUID& operationID) {
    // The steps in their order are the filing's targets in the order it
    // was asked for: the copies, then the move.
    std::vector<support::FileURL> targets;
    for (const auto& step : store_.filingSteps(operationID))
        if (step.state == document_library::FilingStepState::completed) targets.push_back(step.destinationURL);
    return filedReason(item.filingProposal && item.filingProposal->automationEligible, targets);
}

void InterruptedOperationRecovery::repairAfterUndo(LibraryItem item) {
    if (const auto observed = lookUp(item.sourceURL)) {
        std::optional<file_renaming::RenameFingerprint> fingerprint;
        try {
            fingerprint = capture(item.sourceURL);
        } catch (const std::exception&) {
            // One unreadable file must not fail every reload: the item waits
            // with its operation, and the next run tries again.
        }
        if (fingerprint) {
            item.state = LibraryItemState::review;
            item.operationID.reset();
            item.stamp = observed->stamp;
            // Automatic filing must not take this version of the file again.
            item.automaticFilingSuppressedStamp = observed->stamp;
            item.fingerprint = std::move(fingerprint);
            item.reason = kUndoneReview;
        } else {
            becomeWaiting(item, FilingOperationState::undone);
        }
    } else if (nothingExistsAt(item.sourceURL)) {
        item.state = LibraryItemState::ignored;
        item.ignoreReason = LibraryIgnoreReason::observationRemoved;
        item.operationID.reset();
        item.reason = kSourceGone;
    } else {
        becomeWaiting(item, FilingOperationState::undone);
    }
    store_.saveItem(item);
}

void InterruptedOperationRecovery::repairFromRenames(const LibraryItem& item,
                                                     const std::vector<RenameJournalEntry>& renames) {
    // The latest entry decides: a rename undone and done again ends
    // completed.
    const auto last = std::find_if(renames.rbegin(), renames.rend(), [&item](const RenameJournalEntry& entry) {
        return entry.operationID == item.operationID;
    });
    if (last != renames.rend()) {
        switch (last->state) {
        case RenameJournalState::completed:
            if (item.state != LibraryItemState::completed) {
                LibraryItem completed = item;
                completed.state = LibraryItemState::completed;
                completed.reason = kRenamedPrefix + last->destinationURL.path();
                store_.saveItem(completed);
            }
            return;
        case RenameJournalState::pending:
        case RenameJournalState::undoPending:
            return;
        case RenameJournalState::undone:
            break;
        }
    }

    // A filing whose intent was saved but which the engine never
    // journalled: back to review when the file is still the one examined.
    // An item the intent left waiting must not go on naming an operation
    // that no history shows: when its file changed (or cannot be told),
    // review with its old stamp, so that the next scan reads it again;
    // ignored when it is gone. Other items stay as they are.
    const auto observed = lookUp(item.sourceURL);
    std::optional<LibraryItem> preserved;
    if (observed) {
        try {
            preserved = InboxCoordinator::preservingUnchangedContent(item, *observed, capture_);
        } catch (const std::exception&) {
        }
    }
    LibraryItem ended = item;
    if (preserved) {
        ended.stamp = preserved->stamp;
        ended.fingerprint = preserved->fingerprint;
        ended.automaticFilingSuppressedStamp = preserved->automaticFilingSuppressedStamp;
    } else if (item.state != LibraryItemState::waiting) {
        return;
    } else if (!observed && nothingExistsAt(item.sourceURL)) {
        ended.state = LibraryItemState::ignored;
        ended.ignoreReason = LibraryIgnoreReason::observationRemoved;
        ended.operationID.reset();
        ended.reason = kSourceGone;
        store_.saveItem(ended);
        return;
    }
    ended.state = LibraryItemState::review;
    ended.operationID.reset();
    ended.reason = kInterruptedReview;
    store_.saveItem(ended);
}

file_renaming::RenameFingerprint InterruptedOperationRecovery::capture(const support::FileURL& url) const {
    return capture_ ? capture_(url) : captureDocumentFingerprint(url);
}

}  // namespace vaderuzuze
