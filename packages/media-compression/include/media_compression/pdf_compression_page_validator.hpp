#pragma once
// Whether one page of a compressed candidate still matches the same page of
// the original: identical normalised text, and luminance, edge and colour
// scores of the renderings at their thresholds. Every result carries one
// page line for the validation diagnostics.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "media_compression/pdf_compression_original_page_source.hpp"

namespace media_compression {

struct PDFCompressionPageValidationResult {
    enum class Kind {
        accepted,
        // A score below its threshold, or texts that differ.
        rejected,
        // The page could not be compared: a page missing or not rendered, or
        // the text comparison over its budgets.
        unavailable,
    };

    Kind kind = Kind::unavailable;
    std::vector<std::string> diagnostics;

    friend bool operator==(const PDFCompressionPageValidationResult&,
                           const PDFCompressionPageValidationResult&) = default;
};

struct PDFCompressionPageValidator {
    // Renders a candidate page at a pixel size (the original reference's).
    using CandidateRenderer = std::function<std::optional<RgbaImage>(const poppler::page& page, PDFSize size)>;

    // Raises support::CancellationError (the calling thread's current task),
    // the page source's errors and PDFVisualSimilarityError unchanged. The
    // renderer defaults to PDFCompressionOriginalPageSource::render.
    static PDFCompressionPageValidationResult validatePage(std::int64_t pageIndex, const pdfmodel::Document& candidate,
                                                           PDFCompressionOriginalPageSource& references,
                                                           PDFCompressionMode mode,
                                                           const PDFCompressionAnalysis& analysis,
                                                           const CandidateRenderer& renderCandidate = {});
};

}  // namespace media_compression
