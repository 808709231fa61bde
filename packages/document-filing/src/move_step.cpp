// A move step: the document itself renamed exclusively to its destination
// on the same volume.
#include <fcntl.h>
#include <sys/stat.h>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_place.hpp"
#include "posix_failure.hpp"
#include "recorded_file.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {

namespace {

// The file the move put at its destination, its data synced through the
// descriptor that reads its identity: a document its writer never synced
// (a scanner's, a download) is filed only once its bytes are on disk, or a
// power cut leaves it empty at its destination, and no copy holds it.
// Answers that identity. Where the sync fails, the document goes back to
// its place, never over anything that took it meanwhile (then it stays
// where the step's prepared identity finds it again, as after a crash
// right after the rename), and the step fails with the sync's error.
std::string syncMovedDocument(const FilingStep& step) {
    const std::string destination = step.destinationURL.path();
    support::UniqueFd fd(support::openCloexec(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) throw lastPosixFailure();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw lastPosixFailure();
    const int error = support::syncReliedOn(fd.get());
    if (error == 0) return support::fileIdentityText(status);
    const support::Error failure = posixFailure(error);
    static_cast<void>(support::renameExclusiveDurably(destination, step.sourceURL.path()));
    throw failure;
}

}  // namespace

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
    const std::optional<std::string> carried = syncMovedDocument(step);
    crashPoint(FilingCrashPoint::Kind::afterPublished, step.id);
    completePublishedStep(step, carried);
}

}  // namespace document_filing
