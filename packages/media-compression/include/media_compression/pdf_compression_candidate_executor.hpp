#pragma once
// Turns one planned candidate into bytes in the output file the run folder
// already created and holds: staged candidates go to the engine's
// generators, direct ones run their planned command completed with the
// input and output paths under output monitoring, and pure scans are
// rasterised by the engine itself. Checking, adopting and validating the
// result is the caller's work; the executor never creates, renames or
// removes a file itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/rasterized_pdf_writer.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFByteWriter;
class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
struct PDFCompressionAnalysis;
struct PDFCompressionCandidate;
struct PDFCompressionICCGrayJPEGCandidateGenerator;
struct PDFCompressionSoftMaskCandidateGenerator;
namespace pdfmodel {
class Document;
}

// What the executor was handed for one candidate.
struct PDFCompressionCandidateRequest {
    const PDFCompressionCandidate& candidate;
    const support::FileURL& source;
    std::int64_t sourceSize;
    const support::FileURL& output;
    int outputDescriptor;
    const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease;
    PDFCompressionOwnedCandidateDirectory& candidateDirectory;
    const PDFCompressionPublishedOutput* imageStage;
};

// The engine's services the executor hands candidates to; `engine()` are
// the real ones, tests put recording doubles in their place.
struct PDFCompressionCandidateStages {
    std::function<void(const PDFCompressionICCGrayJPEGCandidateGenerator&, const PDFCompressionCandidateRequest&,
                       std::int64_t dpi, std::int64_t jpegQuality)>
        iccGrayJPEG;
    std::function<void(const PDFCompressionSoftMaskCandidateGenerator&, const PDFCompressionCandidateRequest&)>
        softMask;
    std::function<bool(const PDFCompressionCandidateRequest&, std::int64_t outputLimit,
                       const PDFCompressionCommandRunning&)>
        fontStage;
    // Writes the image-only document of the opened source.
    std::function<void(const pdfmodel::Document&, std::int64_t pageCount, PDFByteWriter&, std::int64_t dpi,
                       double jpegQuality, RasterizedPDFColorMode)>
        rasterDocument;

    static PDFCompressionCandidateStages engine();
};

struct PDFCompressionCandidateExecutor {
    std::shared_ptr<const PDFCompressionCommandRunning> runner;
    PDFCompressionCandidateStages stages = PDFCompressionCandidateStages::engine();

    // Every candidate's output is bounded by the temporary capacity's
    // candidate output limit (8 x the source size within 512 MiB...4 GiB).
    // Errors: failedToCreateOutput (no planned arguments, a native
    // candidate on the direct path, a page that is no scan for a raster
    // candidate, an output that is no regular file or passes the raster
    // limit), temporaryWorkspaceUnavailable (source size, quarantined run
    // folder), failedToReadPDF (a raster source that cannot be opened), the
    // folder's, the runner's and the stages' own errors unchanged,
    // support::CancellationError.
    void generate(const PDFCompressionCandidate& candidate, const support::FileURL& source, std::int64_t sourceSize,
                  const support::FileURL& output, int outputDescriptor, const PDFCompressionAnalysis& analysis,
                  const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                  PDFCompressionOwnedCandidateDirectory& candidateDirectory,
                  const PDFCompressionPublishedOutput* imageStage) const;
};

}  // namespace media_compression
