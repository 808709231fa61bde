#include "media_compression/pdf_compression_icc_gray_jpeg_candidate_generator.hpp"

#include "media_compression/pdf_compression_processor_error.hpp"

namespace media_compression {

// The two runs are not built yet: the candidate cannot be created.
void PDFCompressionICCGrayJPEGCandidateGenerator::generate(const PDFCompressionCandidate&, std::int64_t, std::int64_t,
                                                           const support::FileURL&, std::int64_t,
                                                           const support::FileURL&, int,
                                                           const std::shared_ptr<const PDFCompressionExecutableLease>&,
                                                           PDFCompressionOwnedCandidateDirectory&) const {
    throw PDFCompressionProcessorError::failedToCreateOutput();
}

}  // namespace media_compression
