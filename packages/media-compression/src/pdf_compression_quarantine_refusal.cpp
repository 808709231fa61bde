/*
 * Decides whether a candidate folder is quarantined, taking the folder's own flag first and
 * reading its marker only when that is unset, and turns a yes into an exception.
 */
#include "pdf_compression_quarantine_refusal.hpp"

#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"

namespace media_compression {

bool isQuarantined(const PDFCompressionOwnedCandidateDirectory& directory) {
    if (directory.quarantined()) return true;
    const auto word = PDFCompressionPrivateArtifactRoot::reservation(directory.markerDescriptor());
    // If the marker yields no reservation, the folder counts as not quarantined.
    return word && word->kind == PDFCompressionPrivateArtifactRoot::MarkerReservation::Kind::quarantined;
}

void refuseQuarantined(const PDFCompressionOwnedCandidateDirectory& directory) {
    if (isQuarantined(directory)) throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
}

}  // namespace media_compression
