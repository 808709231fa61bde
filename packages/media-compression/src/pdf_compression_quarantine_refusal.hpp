#pragma once

namespace media_compression {

class PDFCompressionOwnedCandidateDirectory;

// No tool runs in a candidate folder holding an unverifiable remnant: one
// the folder itself knows of, or one its marker records. Throws
// temporaryWorkspaceUnavailable then.
void refuseQuarantined(const PDFCompressionOwnedCandidateDirectory& directory);

}  // namespace media_compression
