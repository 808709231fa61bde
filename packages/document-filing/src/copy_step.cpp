// A copy step: staged as a hidden sibling of its destination, then
// published by an exclusive rename.
#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_place.hpp"
#include "recorded_file.hpp"
#include "staged_copy.hpp"

namespace document_filing {

void DocumentFiler::prepareCopy(FilingStep& step, const FilingOperation& operation) {
    // The document itself is verified even when a compressed copy is filed.
    validateNoSymlinkAncestors(operation.sourceURL);
    if (DocumentHash::hash(operation.sourceURL) != operation.sourceFingerprint)
        throw FilingError::sourceChanged(operation.sourceURL);
    validateNoSymlinkAncestors(step.sourceURL);
    if (DocumentHash::hash(step.sourceURL) != step.expectedFingerprint)
        throw FilingError::sourceChanged(step.sourceURL);
    validateDestinationAvailable(step.destinationURL);

    // A staged file found here cannot be proven to be this step's own: it
    // is refused and left alone.
    const support::FileURL staged = stagedCopyURL(step);
    if (pathExists(staged)) throw FilingError::destinationAlreadyExists(staged);
    const std::string createdIdentity = copyToNewStagedFile(step.sourceURL, staged);

    try {
        const std::string digest = DocumentHash::hash(staged);
        if (digest != step.expectedFingerprint) throw FilingError::preparedChanged(staged);
        FilingStep prepared = step;
        prepared.preparedURL = staged;
        prepared.preparedFingerprint = digest;
        prepared.preparedFileIdentity = fileIdentity(staged);
        prepared.observedFingerprint = digest;
        prepared.destinationFolderIdentity = folderIdentity(step.destinationURL.deletingLastPathComponent());
        prepared.state = FilingStepState::prepared;
        journal->update(prepared);
        // Only evidence the journal holds describes the step: the staged
        // file goes below if it was not recorded.
        step = std::move(prepared);
    } catch (...) {
        removeStagedFileIfUnchanged(staged, createdIdentity);
        throw;
    }
    crashPoint(FilingCrashPoint::Kind::afterPrepared, step.id);
}

void DocumentFiler::publishPreparedCopy(FilingStep& step) {
    if (completeIfAlreadyPublished(step)) return;
    if (!step.preparedURL || !step.preparedFileIdentity || !step.preparedFingerprint)
        throw FilingError::incompleteStep(step.id);
    validateDestinationAvailable(step.destinationURL);
    const support::FileURL& prepared = *step.preparedURL;
    // Known by its file system and inode, as every file of a step's is: a
    // stick plugged in again gives it another device number.
    if (DocumentHash::hash(prepared) != *step.preparedFingerprint ||
        !recordedFileAt(step, step.preparedFileIdentity, prepared))
        throw FilingError::preparedChanged(prepared);

    renameExclusive(prepared, step.destinationURL);
    crashPoint(FilingCrashPoint::Kind::afterPublished, step.id);
    completePublishedStep(step);
}

}  // namespace document_filing
