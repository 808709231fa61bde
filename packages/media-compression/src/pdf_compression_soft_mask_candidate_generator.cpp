#include "media_compression/pdf_compression_soft_mask_candidate_generator.hpp"

#include "media_compression/pdf_compression_processor_error.hpp"

namespace media_compression {

// The two stages are not built yet: the candidate cannot be created.
void PDFCompressionSoftMaskCandidateGenerator::generate(const PDFCompressionCandidate&, const support::FileURL&,
                                                        std::int64_t, const support::FileURL&, int,
                                                        const std::shared_ptr<const PDFCompressionExecutableLease>&,
                                                        PDFCompressionOwnedCandidateDirectory&,
                                                        const PDFCompressionPublishedOutput*) const {
    throw PDFCompressionProcessorError::failedToCreateOutput();
}

}  // namespace media_compression
