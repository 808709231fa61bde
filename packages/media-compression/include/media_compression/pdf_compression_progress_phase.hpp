#pragma once
// What the compression pipeline reports to its progress callback.
namespace media_compression {

enum class PDFCompressionProgressPhase { analyzing, generatingCandidates, validating, done };

}  // namespace media_compression
