#include "pdf_compression_quarantine_refusal.hpp"

#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"

namespace media_compression {

void refuseQuarantined(const PDFCompressionOwnedCandidateDirectory& directory) {
    const auto quarantinedByMarker = [&] {
        const auto word = PDFCompressionPrivateArtifactRoot::reservation(directory.markerDescriptor());
        return word && word->kind == PDFCompressionPrivateArtifactRoot::MarkerReservation::Kind::quarantined;
    };
    if (directory.quarantined() || quarantinedByMarker())
        throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
}

}  // namespace media_compression
