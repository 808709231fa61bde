/*
 * Publishes an output by copying it into a work folder, validating the copy and moving that copy
 * to the destination, so the destination name is not touched until validation has returned. The
 * caller's callbacks run between the steps, and an exception from a step before the move ends the
 * publication while the guard cleans up the work folder. The source is only read; the object
 * handed back stands for the moved copy.
 */
#include "media_compression/pdf_compression_validated_publication.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

constexpr std::string_view kWorkFileID = "publish";

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The work folder is cleaned up on every way out once it exists; after a
// successful rename its work file's name is gone, so only the marker and
// the empty folder are removed.
class CleanedUpOnExit {
public:
    explicit CleanedUpOnExit(PDFCompressionOwnedCandidateDirectory& directory) : directory_(directory) {}
    ~CleanedUpOnExit() { directory_.cleanup(); }
    CleanedUpOnExit(const CleanedUpOnExit&) = delete;
    CleanedUpOnExit& operator=(const CleanedUpOnExit&) = delete;

private:
    PDFCompressionOwnedCandidateDirectory& directory_;
};

void copyIntoWorkFile(const PDFCompressionPublishedOutput& output, std::int64_t size, int target,
                      const PDFCompressionPublicationOptions::Callback& onCopyChunk) {
    try {
        PDFCompressionPublishedOutputCopy::copyExactBytes(output.descriptor(), size, target, onCopyChunk);
    } catch (const support::CancellationError&) {
        // Cancellation passes through unchanged so that a caller can tell it from a failure.
        // Anything else, including an exception from the chunk callback, becomes the one output
        // error.
        throw;
    } catch (...) {
        throw PDFCompressionProcessorError::failedToCreateOutput();
    }
}

// A work file that cannot be held as an output is a failed output, whatever
// the status read or the duplication reported.
std::unique_ptr<PDFCompressionPublishedOutput> adoptWorkFile(PDFCompressionOwnedCandidateDirectory& work,
                                                             const support::FileURL& workFile,
                                                             const std::function<int(int)>& duplicate) {
    try {
        return work.adoptCandidate(workFile, duplicate);
    } catch (const support::CancellationError&) {
        throw;
    } catch (...) {
        throw PDFCompressionProcessorError::failedToCreateOutput();
    }
}

}  // namespace

std::unique_ptr<PDFCompressionPublishedOutput> PDFCompressionValidatedPublication::publish(
    const PDFCompressionPublishedOutput& output, const support::FileURL& to,
    const PDFCompressionPublicationOptions& options, const PDFCompressionPublicationOptions::Validation& validate) {
    // Checked here and again after the copy, so that the reading of the bytes lies between two
    // identity checks.
    output.verifyIdentity();
    const support::FileURL destination = to.standardized();
    // Made before any work starts and handed to the move at the end, so both ends of the
    // publication refer to the same retained folder.
    const PDFCompressionRetainedDestinationDirectory destinationDirectory(destination.deletingLastPathComponent());
    // The root lies on the destination's volume, so that the final rename
    // never crosses one.
    const support::FileURL root = PDFCompressionPrivateArtifactRoot::url(destination, options.privateRootNamespace);
    (void)PDFCompressionPrivateArtifactRoot::sweepStaleOwnedDirectoriesOutcome(
        root.path(), secondsSince1970(), PDFCompressionPrivateArtifactRoot::rootSweepLimit);

    PDFCompressionOwnedCandidateDirectory work(root);
    // Declared after the work folder and therefore destroyed before it, which keeps the guard's
    // reference valid while it cleans up.
    const CleanedUpOnExit cleanup(work);
    const std::int64_t size = output.identity().size;
    // Negative numbers are turned away before they reach the capacity reservation or the copy.
    if (size < 0 || options.maximumRetainedBytes < 0)
        throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    // Reserved before a byte is copied: the root's quota holds the copy.
    work.reserveCapacity(size, options.maximumRetainedBytes, options.availableCapacity);

    // Without requested permissions the file is readable and writable by its owner alone.
    const support::FileURL workFile = work.candidateURL(kWorkFileID, {}, options.permissions.value_or(0600));
    // The copy is written through the descriptor registered under the file's name, so the path is
    // not opened a second time.
    const auto registered = work.candidates().find(workFile.lastPathComponent());
    if (registered == work.candidates().end() || !registered->second.descriptor)
        throw PDFCompressionProcessorError::failedToCreateOutput();
    if (options.onCopyStart) options.onCopyStart();
    copyIntoWorkFile(output, size, registered->second.descriptor.get(), options.onCopyChunk);
    output.verifyIdentity();
    // The source and the work file are both checked once the copy is complete, before the work
    // file is adopted.
    work.verifyCandidate(workFile);

    // The default duplicate takes the lowest free descriptor and is closed on exec, so a program
    // started meanwhile does not inherit it.
    const auto duplicate = options.duplicateDescriptor ? options.duplicateDescriptor : std::function<int(int)>([](int fd) {
        return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    });
    std::unique_ptr<PDFCompressionPublishedOutput> adopted = adoptWorkFile(work, workFile, duplicate);
    if (options.beforeAdoptingPublished) options.beforeAdoptingPublished();
    // Validation gets the copy that will be moved, not the source. Its result is not looked at
    // here, so a rejection has to be thrown to stop the move.
    validate(*adopted);
    // Validation can take a while, so the identity is checked once more before the move.
    adopted->verifyIdentity();
    // Cancellation is tested ahead of the move, while the destination is still untouched.
    support::throwIfCancelled();
    if (options.beforeCommit) options.beforeCommit();
    adopted->move(destination, destinationDirectory);
    // The file is already at its destination here; an exception from this hook does not undo the
    // move.
    if (options.testHooks.afterCommit) options.testHooks.afterCommit();
    return adopted;
}

}  // namespace media_compression
