// A move step: the document itself renamed exclusively to its destination
// on the same volume.
#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_place.hpp"
#include "recorded_file.hpp"

namespace document_filing {

void DocumentFiler::prepareMove(FilingStep& step, const FilingOperation& operation) {
    validateNoSymlinkAncestors(operation.sourceURL);
    if (DocumentHash::hash(operation.sourceURL) != operation.sourceFingerprint)
        throw FilingError::sourceChanged(operation.sourceURL);
    validateDestinationAvailable(step.destinationURL);
    validateSameVolume(step.sourceURL, step.destinationURL);

    step.preparedFingerprint = operation.sourceFingerprint;
    step.preparedFileIdentity = fileIdentity(step.sourceURL);
    step.observedFingerprint = operation.sourceFingerprint;
    step.destinationFolderIdentity = folderIdentity(step.destinationURL.deletingLastPathComponent());
    step.state = FilingStepState::prepared;
    journal->update(step);
    crashPoint(FilingCrashPoint::Kind::afterPrepared, step.id);
}

void DocumentFiler::publishPreparedMove(FilingStep& step) {
    if (completeIfAlreadyPublished(step)) return;
    if (!step.preparedFileIdentity || !step.preparedFingerprint)
        throw FilingError::incompleteStep(step.id);
    validateDestinationAvailable(step.destinationURL);
    validateNoSymlinkAncestors(step.sourceURL);
    if (!pathExists(step.sourceURL) || DocumentHash::hash(step.sourceURL) != *step.preparedFingerprint ||
        !recordedFileAt(step, step.preparedFileIdentity, step.sourceURL))
        throw FilingError::sourceChanged(step.sourceURL);

    validateSameVolume(step.sourceURL, step.destinationURL);
    // The source's folder is not synced: the entry there is gone either way
    // once the destination's entry is durable.
    renameMovedDocument(step.sourceURL, step.destinationURL);
    // The rename carried whatever stood in the document's place, also a
    // file an editor saved there after the check above.
    const std::optional<std::string> carried = fileIdentity(step.destinationURL);
    crashPoint(FilingCrashPoint::Kind::afterPublished, step.id);
    completePublishedStep(step, carried);
}

}  // namespace document_filing
