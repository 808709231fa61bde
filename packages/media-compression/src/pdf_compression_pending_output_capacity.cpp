/*
 * Adds the sizes of the outputs already held to the retained bytes, asks what capacity one more
 * pending output needs on top, and resizes the directory's reservation to that figure, passing the
 * run's maximum along.
 */
#include "pdf_compression_pending_output_capacity.hpp"

#include <limits>

#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"

namespace media_compression {

void reserveForOneMoreOutput(PDFCompressionOwnedCandidateDirectory& directory,
                             const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
                             std::int64_t retainedBytes, std::int64_t readSize, std::int64_t maximumRetainedBytes) {
    std::int64_t total = retainedBytes;
    for (const auto& output : ownedCandidates) {
        const std::int64_t size = output->identity().size;
        // Comparing with the maximum minus the size keeps the addition below from overflowing; the
        // negative test comes first because it keeps that subtraction in range. Retained 100 with
        // outputs of 30 and 20 gives 150.
        if (size < 0 || total > std::numeric_limits<std::int64_t>::max() - size)
            throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
        total += size;
    }
    const auto required = PDFCompressionTemporaryCapacity::requiredForPendingCandidate(readSize, total, 1);
    if (!required) throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    directory.resizeCapacity(*required, maximumRetainedBytes);
}

}  // namespace media_compression
