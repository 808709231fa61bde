#pragma once
// The soft-mask candidate: an image stage (or the retained one, when
// usable) and a second MuPDF stage running "downsample-soft-masks", through
// intermediates named from the candidate's id + "-image-stage" and
// "-mask-stage".
#include <cstdint>
#include <memory>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
struct PDFCompressionCandidate;

struct PDFCompressionSoftMaskCandidateGenerator {
    PDFCompressionBoundCommandRunner runner;

    // failedToCreateOutput for a candidate that is not MuPDF's, no planned
    // arguments or a missing script; tool, folder and lease errors pass on.
    void generate(const PDFCompressionCandidate& candidate, const support::FileURL& source, std::int64_t sourceSize,
                  const support::FileURL& output, int outputDescriptor,
                  const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                  PDFCompressionOwnedCandidateDirectory& candidateDirectory,
                  const PDFCompressionPublishedOutput* imageStage) const;
};

}  // namespace media_compression
