#pragma once

#include <cstdint>

#include "media_compression/pdf_compression_candidate_digest.hpp"

namespace media_compression {

class PDFCompressionPublishedOutput;

// The digest of an output read between two proofs that it is still the
// file it was: a file swapped before or during the read is refused.
PDFCompressionDigestBytes digestBetweenIdentityProofs(const PDFCompressionPublishedOutput& output,
                                                      std::int64_t maximumBytes);

}  // namespace media_compression
