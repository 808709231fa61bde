/*
 * Hashes an output through its held descriptor, so a path that changes meanwhile cannot redirect
 * the read, and returns the digest only after the second check passes.
 */
#include "pdf_compression_published_output_digest.hpp"

#include "media_compression/pdf_compression_published_output.hpp"

namespace media_compression {

PDFCompressionDigestBytes digestBetweenIdentityProofs(const PDFCompressionPublishedOutput& output,
                                                      std::int64_t maximumBytes) {
    output.verifyIdentity();
    const auto digest = PDFCompressionCandidateDigest::digest(output.descriptor(), maximumBytes);
    output.verifyIdentity();
    return digest;
}

}  // namespace media_compression
