#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace media_compression {

class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;

// Reserves the run folder's room for one more output, made by a tool from a
// file of `readSize` bytes, beside `retainedBytes` (what the run keeps of
// its source) and every output it already holds. Throws
// temporaryWorkspaceUnavailable when the sum overflows or the requirement
// has no answer, and the reservation's own errors.
void reserveForOneMoreOutput(PDFCompressionOwnedCandidateDirectory& directory,
                             const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
                             std::int64_t retainedBytes, std::int64_t readSize, std::int64_t maximumRetainedBytes);

}  // namespace media_compression
