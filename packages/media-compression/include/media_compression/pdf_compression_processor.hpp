#pragma once
// The compression engine's public entry. One processor finds Ghostscript
// and MuPDF once, when it is made, and runs every compression through the
// same pipeline on the calling thread; it never changes after that. The
// application makes one per compression, with its own workspace name.
#include <functional>
#include <memory>
#include <string>

#include "media_compression/pdf_compression_candidate_observation.hpp"
#include "media_compression/pdf_compression_processing.hpp"
#include "media_compression/pdf_compression_progress_phase.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "media_compression/pdf_info.hpp"

namespace media_compression {

class PDFCompressionCommandRunning;
struct PDFCompressionPipeline;

class PDFCompressionProcessor final : public PDFCompressionProcessing {
public:
    using CandidateObserver = std::function<void(const PDFCompressionCandidateObservation&)>;
    using ProgressReporter = std::function<void(PDFCompressionProgressPhase)>;

    // Discovers the tools; the workspace root gets its default name.
    explicit PDFCompressionProcessor(std::shared_ptr<const PDFCompressionCommandRunning> runner);
    // Discovers the tools; the workspace root is named `privateRootNamespace`.
    PDFCompressionProcessor(std::shared_ptr<const PDFCompressionCommandRunning> runner,
                            std::string privateRootNamespace);
    // Takes the toolchain as given, without discovery; default root name.
    PDFCompressionProcessor(PDFCompressionToolchain toolchain,
                            std::shared_ptr<const PDFCompressionCommandRunning> runner);

    // Size and page count of a PDF; failedToReadPDF when it cannot be
    // opened as one, the file system's error when its size cannot be read.
    PDFInfo info(const support::FileURL& url) const;

    CompressedPDF compressPDF(const support::FileURL& at, const PDFCompressionSettings& settings,
                              const support::FileURL& outputDirectory) override;
    // The same, with an observer of every candidate step (it may be kept
    // for the call and called from any thread) and the progress phases.
    CompressedPDF compressPDF(const support::FileURL& at, const PDFCompressionSettings& settings,
                              const support::FileURL& outputDirectory, const CandidateObserver& observeCandidate,
                              const ProgressReporter& progress);

    const PDFCompressionPipeline& pipeline() const noexcept { return *pipeline_; }

private:
    explicit PDFCompressionProcessor(std::shared_ptr<const PDFCompressionPipeline> pipeline);

    std::shared_ptr<const PDFCompressionPipeline> pipeline_;
};

}  // namespace media_compression
