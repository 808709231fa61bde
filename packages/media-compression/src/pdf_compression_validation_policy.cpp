/*
 * Decides whether a compressed page is close enough to its original. The mode and the page's
 * classification select four minimum scores, and the text, luminance, edge and colour scores must
 * each reach their own. The acceptance check that takes a text comparison first demands matching
 * text and then hands its score to the purely numeric check. The minimums can also be written to
 * JSON and read back under the same names.
 */
#include "media_compression/pdf_compression_validation_policy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "support/json.hpp"

namespace media_compression {
namespace {

// One table serves both directions, so a case's written name and its parsing cannot drift apart.
constexpr support::EnumCase<PDFCompressionCalibrationBasis> kBasisCases[] = {
    {PDFCompressionCalibrationBasis::syntheticConservative, "syntheticConservative"},
    {PDFCompressionCalibrationBasis::userApprovedCorpus, "userApprovedCorpus"},
    {PDFCompressionCalibrationBasis::mixedByPageClassification, "mixedByPageClassification"},
};

// One row holds the limits of one mode; the edge limit has a second, lower value for pages
// compared under scan parity.
struct ModeThresholds {
    double text;
    double luminance;
    // The normal edge threshold equals the colour threshold.
    double color;
    double edgeWithScanParity;
};

// Indexed by the mode's declaration order.
constexpr std::array<ModeThresholds, 4> kThresholdTable = {{
    {0.999, 0.985, 0.97, 0.52},     // automatic
    {0.995, 0.97, 0.94, 0.47},      // smallerFile
    {0.9999, 0.995, 0.985, 0.70},   // maximumQuality
    {0.995, 0.97, 0.94, 0.45},      // extreme
}};

// A score outside 0 to 1 fails even when it is above the threshold: 1.2 does not reach 0.97. The
// finite test also turns away NaN and infinity.
bool reaches(double score, double threshold) {
    return std::isfinite(score) && score >= 0 && score <= 1 && score >= threshold;
}

}  // namespace

support::Json PDFCompressionValidationThresholds::json() const {
    support::Json object = support::Json::object();
    object["minimumTextSimilarity"] = support::jsonNumber(minimumTextSimilarity);
    object["minimumLuminanceScore"] = support::jsonNumber(minimumLuminanceScore);
    object["minimumEdgeScore"] = support::jsonNumber(minimumEdgeScore);
    object["minimumColorScore"] = support::jsonNumber(minimumColorScore);
    return object;
}

PDFCompressionValidationThresholds PDFCompressionValidationThresholds::fromJson(const support::Json& object) {
    // The values are matched by position, so their order here must follow the order of the
    // struct's members: text, luminance, edge, colour.
    return {support::requireDouble(object, "minimumTextSimilarity"),
            support::requireDouble(object, "minimumLuminanceScore"),
            support::requireDouble(object, "minimumEdgeScore"), support::requireDouble(object, "minimumColorScore")};
}

std::string_view rawValue(PDFCompressionCalibrationBasis basis) { return support::rawValue(basis, kBasisCases); }

std::optional<PDFCompressionCalibrationBasis> pdfCompressionCalibrationBasisFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kBasisCases);
}

PDFCompressionValidationThresholds PDFCompressionValidationPolicy::thresholds(
    PDFCompressionMode mode, PDFPageClassification pageClassification, bool allowsScanReferenceParity) {
    // A mode beyond the four rows makes at() throw instead of reading past the table, so a new
    // mode needs its own row in the same position.
    const ModeThresholds& row = kThresholdTable.at(static_cast<std::size_t>(mode));
    const bool scanLike =
        pageClassification == PDFPageClassification::scan || pageClassification == PDFPageClassification::hybrid;
    // In automatic mode a scan page with parity allowed needs an edge score of 0.52. A digital
    // page, or the same scan without parity, needs 0.97, the colour limit.
    return {row.text, row.luminance, scanLike && allowsScanReferenceParity ? row.edgeWithScanParity : row.color,
            row.color};
}

bool PDFCompressionValidationPolicy::allowsScanReferenceParity(const PDFCompressionAnalysis& analysis) {
    // A single digital page rules parity out for the whole document. The empty test is needed
    // because none_of is true for a document without pages, which would otherwise be allowed
    // parity.
    return !analysis.pages.empty() && std::none_of(analysis.pages.begin(), analysis.pages.end(), [](const auto& page) {
        return page.classification == PDFPageClassification::digital;
    });
}

bool PDFCompressionValidationPolicy::accepts(const PDFTextSimilarityResult& textComparison,
                                             const PDFVisualSimilarityResult& visualSimilarity,
                                             PDFCompressionMode mode, PDFPageClassification pageClassification,
                                             bool allowsScanReferenceParity) {
    // An unfinished comparison is a rejection, whatever score it carries.
    if (!textComparison.comparisonCompleted) return false;
    // When neither side has text there is nothing to match, so the equality and character count
    // tests are skipped. The similarity score must still reach its minimum below.
    const bool bothEmpty = textComparison.normalizedOriginal.empty() && textComparison.normalizedCandidate.empty();
    // A high score does not make up for differing text: one changed character in the normalized
    // text is enough to reject.
    if (!bothEmpty && (textComparison.normalizedOriginal != textComparison.normalizedCandidate ||
                       textComparison.characterCountDifference != 0))
        return false;
    return accepts(textComparison.similarityScore, visualSimilarity, mode, pageClassification,
                   allowsScanReferenceParity);
}

bool PDFCompressionValidationPolicy::accepts(double textSimilarity,
                                             const PDFVisualSimilarityResult& visualSimilarity,
                                             PDFCompressionMode mode, PDFPageClassification pageClassification,
                                             bool allowsScanReferenceParity) {
    const auto limits = thresholds(mode, pageClassification, allowsScanReferenceParity);
    // No score offsets another: in automatic mode a luminance score of 0.98 rejects the page, as
    // 0.985 is needed, even if the other three are 1.
    return reaches(textSimilarity, limits.minimumTextSimilarity) &&
           reaches(visualSimilarity.luminanceScore, limits.minimumLuminanceScore) &&
           reaches(visualSimilarity.edgeScore, limits.minimumEdgeScore) &&
           reaches(visualSimilarity.colorScore, limits.minimumColorScore);
}

}  // namespace media_compression
