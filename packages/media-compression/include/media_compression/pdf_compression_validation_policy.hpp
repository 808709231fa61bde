#pragma once
// When a compressed page still matches the original's: the score thresholds
// of every compression mode and page class, the lower edge threshold for
// documents made only of scans (a scan re-encoded can never reproduce the
// original's grain), and the version that enters every validation cache key.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "media_compression/pdf_text_similarity.hpp"
#include "media_compression/pdf_visual_similarity.hpp"

namespace media_compression {

struct PDFCompressionValidationThresholds {
    double minimumTextSimilarity = 0;
    double minimumLuminanceScore = 0;
    double minimumEdgeScore = 0;
    double minimumColorScore = 0;

    friend bool operator==(const PDFCompressionValidationThresholds&,
                           const PDFCompressionValidationThresholds&) = default;

    nlohmann::ordered_json json() const;
    static PDFCompressionValidationThresholds fromJson(const nlohmann::ordered_json& object);
};

enum class PDFCompressionCalibrationBasis { syntheticConservative, userApprovedCorpus, mixedByPageClassification };

std::string_view rawValue(PDFCompressionCalibrationBasis basis);
std::optional<PDFCompressionCalibrationBasis> pdfCompressionCalibrationBasisFromRawValue(std::string_view raw);

struct PDFCompressionValidationPolicy {
    // Raised whenever a threshold or an acceptance rule changes, so that no
    // cached verdict of an older rule is trusted.
    static constexpr std::int64_t version = 23;
    static constexpr PDFCompressionCalibrationBasis calibrationBasis =
        PDFCompressionCalibrationBasis::mixedByPageClassification;

    // The lower edge threshold goes only to scan and hybrid pages, and only
    // with the parity flag.
    static PDFCompressionValidationThresholds thresholds(PDFCompressionMode mode,
                                                         PDFPageClassification pageClassification,
                                                         bool allowsScanReferenceParity);
    // True exactly when the document has a page and none of them is digital.
    static bool allowsScanReferenceParity(const PDFCompressionAnalysis& analysis);

    // A completed text comparison of identical normalised texts (or of two
    // empty ones), and every score finite, within [0, 1] and at least its
    // threshold.
    static bool accepts(const PDFTextSimilarityResult& textComparison,
                        const PDFVisualSimilarityResult& visualSimilarity, PDFCompressionMode mode,
                        PDFPageClassification pageClassification, bool allowsScanReferenceParity);
    // The score rule alone, with a bare text similarity.
    static bool accepts(double textSimilarity, const PDFVisualSimilarityResult& visualSimilarity,
                        PDFCompressionMode mode, PDFPageClassification pageClassification,
                        bool allowsScanReferenceParity);
};

}  // namespace media_compression
