// Recognising and proving a step's published output.
#include <utility>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "journal_records.hpp"
#include "recorded_file.hpp"
#include "support/file_manager.hpp"

namespace document_filing {

bool DocumentFiler::completeIfAlreadyPublished(FilingStep& step) {
    if (!pathExists(step.destinationURL)) return false;
    // An exclusive rename keeps the file identity, so the step's own output
    // carries the identity recorded when it was prepared.
    if (recordedFileAt(step, step.preparedFileIdentity, step.destinationURL)) {
        // The rename came from a run that stopped before its syncs, or
        // whose sync failed: the step is recorded only with the file's
        // bytes and its name on disk.
        support::fsyncFile(step.destinationURL.path());
        support::makeEntryDurable(step.destinationURL.path());
        completePublishedStep(step);
        return true;
    }
    throw FilingError::outputNotOwned(step.destinationURL);
}

void DocumentFiler::completePublishedStep(FilingStep& step, const std::optional<std::string>& carriedIdentity) {
    const std::string digest = DocumentHash::hash(step.destinationURL);
    std::string identity = fileIdentity(step.destinationURL);
    const std::optional<std::string>& expectedIdentity = carriedIdentity ? carriedIdentity : step.preparedFileIdentity;
    const bool owned = !expectedIdentity ||
                       isRecordedFile(step, *expectedIdentity, identity, step.destinationURL.deletingLastPathComponent());
    const auto recordCompleted = [&] {
        step.observedFingerprint = digest;
        step.publishedFileIdentity = std::move(identity);
        step.state = FilingStepState::completed;
        // A failure from an earlier attempt no longer describes the step.
        step.failure.reset();
        recordDone(*journal, step);
    };
    if (digest != step.expectedFingerprint) {
        // A move carries whatever stood in the document's place when it
        // ran (an editor may have saved over it since the check): that file
        // is where the step put it now, and undo moves it back. The filing
        // still did not file the bytes that were approved.
        if (step.kind == FilingStepKind::move && owned && expectedIdentity) recordCompleted();
        throw FilingError::outputChanged(step.destinationURL);
    }
    if (!owned) throw FilingError::outputNotOwned(step.destinationURL);
    recordCompleted();
}

void DocumentFiler::validateOwnedPublishedOutput(const FilingStep& step) const {
    if (!pathExists(step.destinationURL) || !recordedFileAt(step, step.publishedFileIdentity, step.destinationURL))
        throw FilingError::outputNotOwned(step.destinationURL);
    if (DocumentHash::hash(step.destinationURL) != step.expectedFingerprint)
        throw FilingError::outputChanged(step.destinationURL);
}

}  // namespace document_filing
