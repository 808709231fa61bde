#pragma once
// One compression run from a source PDF to one new file in the caller's
// output folder: the smallest candidate that kept the document's
// structure, text and appearance, or a validated copy of the source with
// the reason it was kept. The source is copied once into a private
// snapshot on the output folder's volume and never written; everything
// the run makes lives in its own run folder, removed on every way out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/compressed_pdf.hpp"
#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdf_compression_candidate_observation.hpp"
#include "media_compression/pdf_compression_limits.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "media_compression/pdf_compression_progress_phase.hpp"
#include "media_compression/pdf_compression_settings.hpp"
#include "media_compression/pdf_compression_structural_validator.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionCommandRunning;
struct PDFCompressionPageValidationResult;

struct PDFCompressionPipeline {
    // Replaces the structural and page checks of validation: original URL,
    // candidate URL, page indices, mode. Empty: the real checks.
    using ValidationOverride = std::function<PDFCompressionPageValidationResult(
        const support::FileURL& originalURL, const support::FileURL& candidateURL,
        const std::vector<std::int64_t>& pageIndices, PDFCompressionMode mode)>;
    using CandidateObserver = std::function<void(const PDFCompressionCandidateObservation&)>;
    using ProgressReporter = std::function<void(PDFCompressionProgressPhase)>;
    // Seconds since 1970.
    using Clock = std::function<double()>;

    static constexpr std::int64_t defaultMaximumRetainedBytes = kPDFCompressionMaximumRetainedBytes;

    PDFCompressionToolchain toolchain;
    bool requiresToolRevalidation = true;
    std::shared_ptr<const PDFCompressionCommandRunning> runner;
    PDFCompressionAnalyzer analyzer;
    PDFCompressionStructuralValidator structuralValidator;
    ValidationOverride validationOverride;
    // Absent: the workspace's default root name.
    std::optional<std::string> privateRootNamespace;
    std::int64_t maximumRetainedBytes = defaultMaximumRetainedBytes;

    // Observation points; the system leaves them empty (nothing happens).
    std::function<void()> onSnapshotCopyStart;
    std::function<void()> beforeKeepOriginalFallback;
    // With the destination, on the validated staging copy right before it
    // takes its name; may throw, which fails the publication.
    std::function<void(const support::FileURL& destination)> beforeOutputPromotion;
    // With maximumRetainedBytes, when a publication copy starts.
    std::function<void(std::int64_t maximumRetainedBytes)> onPublicationCopyStart;

    // The date the run's sweep of stale run folders takes as now; empty:
    // the system clock. Only tests set it.
    Clock sweepNow;

    PDFCompressionPipeline(PDFCompressionToolchain toolchain, std::shared_ptr<const PDFCompressionCommandRunning> runner,
                           PDFCompressionAnalyzer analyzer = PDFCompressionAnalyzer());
    PDFCompressionPipeline(PDFCompressionToolchain toolchain, std::shared_ptr<const PDFCompressionCommandRunning> runner,
                           PDFCompressionAnalyzer analyzer, std::optional<std::string> privateRootNamespace);

    // Runs on the calling thread; the observer and the progress reporter
    // are called on it too. Writes exactly one new file into
    // `outputDirectory` (made when missing) on success and none on
    // failure. Throws PDFCompressionProcessorError, the analyzer's and the
    // planner's errors, the platform's file error when the output folder
    // cannot be made, and support::CancellationError.
    CompressedPDF compress(const support::FileURL& at, const PDFCompressionSettings& settings,
                           const support::FileURL& outputDirectory, const CandidateObserver& observeCandidate = {},
                           const ProgressReporter& progress = {}) const;

private:
    CompressedPDF compressOperation(const support::FileURL& at, const PDFCompressionSettings& settings,
                                    const support::FileURL& outputDirectory,
                                    const CandidateObserver& observeCandidate,
                                    const ProgressReporter& progress) const;
};

}  // namespace media_compression
