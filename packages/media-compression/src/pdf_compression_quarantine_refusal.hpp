#pragma once

namespace media_compression {

class PDFCompressionOwnedCandidateDirectory;

// A candidate folder holding an unverifiable remnant: one the folder itself
// knows of, or one its marker records.
bool isQuarantined(const PDFCompressionOwnedCandidateDirectory& directory);

// No tool runs in a quarantined candidate folder: throws
// temporaryWorkspaceUnavailable then.
void refuseQuarantined(const PDFCompressionOwnedCandidateDirectory& directory);

}  // namespace media_compression
