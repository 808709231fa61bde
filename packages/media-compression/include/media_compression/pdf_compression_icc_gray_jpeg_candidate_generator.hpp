#pragma once
// The ICC gray JPEG candidate in two MuPDF runs through an intermediate
// named from the candidate's id + "-icc-gray-stage": first the
// "recompress-icc-gray-jpeg" script re-encodes the single-component ICC
// images of the source, then the candidate's own command cleans the result
// into the output.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_resource_locator.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
struct PDFCompressionCandidate;

struct PDFCompressionICCGrayJPEGCandidateGenerator {
    PDFCompressionBoundCommandRunner runner;
    // Where the script is; the engine's bundle unless a test says otherwise.
    std::function<std::optional<support::FileURL>()> scriptURL =
        PDFCompressionResourceLocator::recompressICCGrayJPEGScriptURL;

    // failedToCreateOutput for a candidate that is not MuPDF's, a dpi below
    // 1, a quality outside 1...100, no planned arguments, a missing script
    // or a source size without an output limit, all before any file is
    // made; temporaryWorkspaceUnavailable when the run folder is (or the
    // first run leaves it) quarantined. Tool, folder and lease errors pass
    // on. The intermediate never outlives the call; the output is the
    // caller's.
    void generate(const PDFCompressionCandidate& candidate, std::int64_t dpi, std::int64_t jpegQuality,
                  const support::FileURL& source, std::int64_t sourceSize, const support::FileURL& output,
                  int outputDescriptor, const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                  PDFCompressionOwnedCandidateDirectory& candidateDirectory) const;
};

}  // namespace media_compression
