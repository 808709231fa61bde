/*
 * Decides whether a document's JPEG images can stay as they are, and rewrites mupdf arguments to
 * leave images alone. preservesExistingJPEGs compares the evidence for each image with limits
 * taken from the planner's primary profile, and one image that fails or is unknown decides for the
 * whole document. preservingArguments does not repeat that decision, so the caller has to make it
 * first.
 */
#include "media_compression/pdf_compression_jpeg_policy.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "mupdf_image_option_rewrite.hpp"

namespace media_compression::PDFCompressionJPEGPolicy {
namespace {

struct Limits {
    double dpi;
    std::int64_t quality;
};

constexpr std::array<std::string_view, 4> kDroppedWithValue{
    "--color-lossy-image-subsample-method", "--gray-lossy-image-subsample-method",
    "--color-lossy-image-subsample-dpi", "--gray-lossy-image-subsample-dpi"};
constexpr std::array<std::string_view, 2> kSetToNever{"--color-lossy-image-recompress-method",
                                                      "--gray-lossy-image-recompress-method"};

bool contains(const auto& list, const std::string& element) {
    return std::find(list.begin(), list.end(), element) != list.end();
}

// 1.2 times the resolution, and the quality, of the automatic mode's
// primary image profile: what the planner would otherwise aim at.
Limits limitsFor(const PDFCompressionAnalysis& analysis) {
    // all_of is also true for an empty page list, but preservesExistingJPEGs returns before that
    // can matter.
    const bool pureScan = !analysis.hasTaggedStructure &&
                          std::all_of(analysis.pages.begin(), analysis.pages.end(), [](const PDFPageAnalysis& page) {
                              return page.classification == PDFPageClassification::scan;
                          });
    const PDFCompressionImageProfile primary =
        PDFCompressionCandidatePlanner::imageProfiles(PDFCompressionMode::automatic, pureScan).front();
    // Multiplying before dividing keeps the factor of 1.2 in integer arithmetic: 150 dpi gives 12
    // * 150 / 10 = 180.
    return {static_cast<double>(12 * primary.dpi / 10), primary.jpegQuality};
}

}  // namespace

bool preservesExistingJPEGs(PDFCompressionMode mode, const PDFCompressionAnalysis& analysis) {
    if (mode != PDFCompressionMode::automatic || analysis.pages.empty()) return false;
    // A page whose traversal was cut short may hold images that are not listed, so nothing can be
    // concluded about it.
    for (const auto& page : analysis.pages)
        if (page.contentTraversalWasLimited) return false;
    if (analysis.jpegEvidence.empty()) return false;
    const Limits limits = limitsFor(analysis);
    bool sawJPEG = false;
    for (const auto& page : analysis.pages) {
        for (const auto& image : page.images) {
            // Evidence is looked up by object identity, so an image without one, or an inline
            // image, cannot be judged.
            if (image.isInline || !image.objectIdentity) return false;
            const auto evidence = analysis.jpegEvidence.find(*image.objectIdentity);
            if (evidence == analysis.jpegEvidence.end()) return false;
            // Lossless images neither block the result nor count as a JPEG. A document with
            // nothing else therefore gets false at the end.
            if (evidence->second.kind == PDFJPEGImageEvidence::Kind::lossless) continue;
            const auto& header = evidence->second.header;
            // Written so that a resolution that does not compare fails.
            if (!(evidence->second.maximumDPI <= limits.dpi)) return false;
            // A missing header means that the quality is unknown, which is treated like a
            // mismatch.
            if (!header || !header->matchesStandardQuantization(limits.quality)) return false;
            sawJPEG = true;
        }
    }
    return sawJPEG;
}

std::vector<std::string> preservingArguments(const std::vector<std::string>& arguments) {
    // Both predicates compare the whole argument text, so an option joined to its value by an
    // equals sign would match neither list.
    return mupdfArgumentsLeavingImagesAlone(
        arguments, [](const std::string& argument) { return contains(kDroppedWithValue, argument); },
        [](const std::string& argument) { return contains(kSetToNever, argument); });
}

}  // namespace media_compression::PDFCompressionJPEGPolicy
