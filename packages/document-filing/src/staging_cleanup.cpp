// Removing a failed copy's own staged file in two journal-free moves: an
// exclusive rename to the cleanup quarantine, then a verified unlink. A
// crash in between leaves a file under a name that recovery recognises.
#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "leftover_staging.hpp"
#include "recorded_file.hpp"
#include "watched_removal.hpp"

namespace document_filing {

namespace {

bool ownsUnpublishedStaging(const FilingStep& step) {
    return step.kind == FilingStepKind::copy && step.state == FilingStepState::prepared &&
           !step.publishedFileIdentity && !step.undoQuarantineURL && !step.undoQuarantineFingerprint &&
           !step.undoQuarantineFileIdentity && step.preparedURL && step.preparedFingerprint &&
           step.preparedFileIdentity &&
           step.preparedURL->standardized().path() == stagedCopyURL(step).standardized().path();
}

}  // namespace

void DocumentFiler::cleanupOwnedUnpublishedStaging(FilingStep& step) {
    cleanupOwnedUnpublishedStaging(step, [](const FilingStep&) {});
}

void DocumentFiler::cleanupOwnedUnpublishedStaging(FilingStep& step,
                                                   const std::function<void(const FilingStep&)>& recordForgotten) {
    if (!ownsUnpublishedStaging(step)) return;
    const support::FileURL prepared = *step.preparedURL;
    const std::string fingerprint = *step.preparedFingerprint;
    const support::FileURL folder = prepared.deletingLastPathComponent();

    validateNoSymlinkAncestors(folder);
    if (!pathExists(prepared)) return;
    // Whatever cannot be proven to be the step's file is left where it is.
    try {
        if (DocumentHash::hash(prepared) != fingerprint) return;
    } catch (...) {
        return;
    }
    // The identity it has now, which is the recorded one where its volume
    // was not mounted again since.
    std::string identity;
    try {
        identity = fileIdentity(prepared);
        if (!isRecordedFile(step, *step.preparedFileIdentity, identity, folder)) return;
    } catch (...) {
        return;
    }

    FilingStep forgotten = step;
    forgetPreparedEvidence(forgotten);
    // The record forgets the file before it goes: a crash in between leaves
    // a file proven by its bytes, never a record of a file that is gone.
    BeforeUnlink forget([&] { recordForgotten(forgotten); });
    removeThroughCleanupQuarantine(step, OwnedLeftover{prepared, identity, fingerprint, true}, forget);
    step = std::move(forgotten);
}

void DocumentFiler::removeThroughCleanupQuarantine(const FilingStep& step, const OwnedLeftover& leftover,
                                                   RemovalWatch& watch) {
    const support::FileURL quarantine = stagingCleanupQuarantineURL(step);
    // A leftover found under the quarantine name is already half way.
    const bool moved = leftover.url.standardized().path() != quarantine.standardized().path();
    crashPoint(FilingCrashPoint::Kind::beforeStagingCleanup, step.id);
    if (moved) {
        validateDestinationAvailable(quarantine);
        renameExclusive(leftover.url, quarantine);
        crashPoint(FilingCrashPoint::Kind::afterStagingCleanupQuarantine, step.id);
    }

    if (DocumentHash::hash(quarantine) != leftover.fingerprint || fileIdentity(quarantine) != leftover.identity) {
        if (moved) restoreFromQuarantine(quarantine, leftover.url);
        throw FilingError::preparedChanged(leftover.url);
    }
    try {
        unlinkWatchedRegularFile(
            quarantine, [&leftover](const std::string& found) { return found == leftover.identity; },
            leftover.fingerprint, &watch);
    } catch (...) {
        try {
            if (moved) restoreFromQuarantine(quarantine, leftover.url);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace document_filing
