#pragma once
// The ICC gray JPEG candidate: two MuPDF runs through an intermediate named
// from the candidate's id + "-icc-gray-stage", the second running the
// "recompress-icc-gray-jpeg" script.
#include <cstdint>
#include <memory>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
struct PDFCompressionCandidate;

struct PDFCompressionICCGrayJPEGCandidateGenerator {
    PDFCompressionBoundCommandRunner runner;

    // failedToCreateOutput for a candidate that is not MuPDF's, a dpi below
    // 1, a quality outside 1...100, no planned arguments or a missing
    // script; tool, folder and lease errors pass on.
    void generate(const PDFCompressionCandidate& candidate, std::int64_t dpi, std::int64_t jpegQuality,
                  const support::FileURL& source, std::int64_t sourceSize, const support::FileURL& output,
                  int outputDescriptor, const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                  PDFCompressionOwnedCandidateDirectory& candidateDirectory) const;
};

}  // namespace media_compression
