// The planner's refinement candidate: one MuPDF pass chosen by the winner's
// refinement kind and by what the analysis of the winner's own file shows.
#include <algorithm>
#include <utility>

#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "pdf_compression_planned_candidate.hpp"
#include "support/uuid.hpp"

namespace media_compression {
namespace {

using Arguments = std::vector<std::string>;

// Shared base of both cleanup kinds. With four g's MuPDF also merges identical streams, and
// --structure=keep retains the structure tree.
const Arguments kLosslessCleanArguments{"clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "--structure=keep"};
// Images stay exactly as they are: lossless ones are recompressed without
// loss, lossy ones never.
const Arguments kLosslessOnlyImageArguments{"--color-lossless-image-recompress-method", "lossless",
                                            "--gray-lossless-image-recompress-method",  "lossless",
                                            "--color-lossy-image-recompress-method",    "never",
                                            "--gray-lossy-image-recompress-method",     "never"};

struct Recipe {
    std::string id;
    std::string name;
    Arguments options;
};

// An empty page list gives false: all_of alone would be true for it, and an analysis without pages
// would pass as proof about every page.
bool everyPage(const PDFCompressionAnalysis& analysis, bool (*test)(const PDFPageAnalysis&)) {
    return !analysis.pages.empty() && std::all_of(analysis.pages.begin(), analysis.pages.end(), test);
}

// Takes the first list by value, so appending never alters the shared constants.
Arguments joined(Arguments first, const Arguments& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Called for the two cleanup kinds only, so whatever is not losslessCleanup is handled as font
// subsetting further down.
std::optional<Recipe> cleanupRecipe(PDFCompressionRefinement kind, const PDFCompressionAnalysis& analysis) {
    // One page whose content was only partly traversed is enough to drop the image options: nine
    // full pages and one limited page get the plain lossless recipe.
    const bool contentRewrite =
        everyPage(analysis, [](const PDFPageAnalysis& page) { return !page.contentTraversalWasLimited; });
    if (kind == PDFCompressionRefinement::losslessCleanup) {
        if (contentRewrite)
            return Recipe{"mupdf-lossless-content-rewrite-v2", "MuPDF lossless content rewrite",
                          joined(kLosslessCleanArguments, kLosslessOnlyImageArguments)};
        return Recipe{"mupdf-lossless-clean-v4", "MuPDF lossless", kLosslessCleanArguments};
    }
    const bool textOnly = everyPage(analysis, [](const PDFPageAnalysis& page) {
        return page.images.empty() && !page.contentTraversalWasLimited;
    });
    // A single image or partly traversed page rules out font subsetting, and there is no fall back
    // to the lossless recipe.
    if (!textOnly) return std::nullopt;
    Arguments options = kLosslessCleanArguments;
    // -S asks MuPDF to subset the fonts; it is the one option this recipe has beyond the lossless
    // content rewrite.
    options.emplace_back("-S");
    return Recipe{"mupdf-font-subset-content-rewrite-v2", "MuPDF font subset + lossless content rewrite",
                  joined(std::move(options), kLosslessOnlyImageArguments)};
}

PDFCompressionImageProfile scanProfile(PDFCompressionMode mode) {
    switch (mode) {
    case PDFCompressionMode::automatic: return {150, 60, false};
    case PDFCompressionMode::smallerFile: return {115, 58, false};
    case PDFCompressionMode::maximumQuality: return {160, 85, false};
    case PDFCompressionMode::extreme: return {80, 38, false};
    }
    // Reached only by a value outside the enumerators, which gets the same profile as automatic.
    return {150, 60, false};
}

std::optional<PDFCompressionCandidate> scanImagesCandidate(const PDFCompressionAnalysis& analysis,
                                                           PDFCompressionMode mode, const support::FileURL& mutool,
                                                           const support::FileURL& workingDirectory) {
    // Tagged documents are declined, and so is a document with even one page not classified as a
    // scan.
    if (analysis.hasTaggedStructure) return std::nullopt;
    if (!everyPage(analysis,
                   [](const PDFPageAnalysis& page) { return page.classification == PDFPageClassification::scan; }))
        return std::nullopt;
    PDFCompressionCandidate built = PDFCompressionCandidatePlanner::mupdfScanLosslessImagesToJPEG(
        mutool, scanProfile(mode), false, false, analysis.pageCount, workingDirectory);
    // Documents with single-component ICC images get the candidate that protectingICCGray derives
    // from the plain one.
    if (PDFCompressionCandidatePlanner::hasSingleComponentICCImages(analysis))
        return PDFCompressionCandidatePlanner::protectingICCGray(built);
    return built;
}

}  // namespace

// Builds a MuPDF command for the winner's refinement kind and wraps it as a new candidate; nothing
// runs here. An incompressible document, an unavailable tool or an unsuitable analysis gives no
// candidate. The signature joins its parts with colons: winner signature A, digest D and built
// signature B give refinement-v1:A:D:B, so a change in any of the three gives another signature.
std::optional<PDFCompressionCandidate> PDFCompressionCandidatePlanner::refinement(
    const PDFCompressionCandidate& of, const std::string& intermediateDigest, const PDFCompressionAnalysis& analysis,
    PDFCompressionMode mode, const PDFCompressionToolchain& toolchain, const support::FileURL& workingDirectory) {
    if (!analysis.preservationDecision.isCompressible()) return std::nullopt;
    if (toolchain.mupdf.state != PDFCompressionToolState::available || !toolchain.mupdf.executableURL)
        return std::nullopt;
    // A reference into the caller's toolchain, used only during this call.
    const support::FileURL& mutool = *toolchain.mupdf.executableURL;

    std::optional<PDFCompressionCandidate> built;
    switch (of.refinement) {
    case PDFCompressionRefinement::none: return std::nullopt;
    case PDFCompressionRefinement::losslessCleanup:
    case PDFCompressionRefinement::fontSubsetCleanup:
        if (auto recipe = cleanupRecipe(of.refinement, analysis))
            built = planned::candidate(std::move(recipe->id), std::move(recipe->name),
                                       PDFCompressionCandidateTool::mupdf, mutool, std::move(recipe->options),
                                       PDFCompressionExecution::direct(), workingDirectory, analysis.pageCount);
        break;
    case PDFCompressionRefinement::scanImages:
        built = scanImagesCandidate(analysis, mode, mutool, workingDirectory);
        break;
    }
    // Also covers a recipe or scan candidate that was declined above.
    if (!built) return std::nullopt;

    // A fresh id names a fresh file; the signature ties cached bytes to the
    // exact winner bytes they were made from.
    PDFCompressionCandidate refined(
        "refinement-" + support::UUID::random().text(), of.strategyName + " \u2192 " + built->strategyName,
        built->tool, built->command, PDFCompressionExecution::direct(),
        "refinement-v1:" + of.strategySignature + ":" + intermediateDigest + ":" + built->strategySignature,
        built->executableRevision);
    // Ends the chain: passing this candidate back in reaches the none case and yields nothing, so
    // a refinement is not refined again.
    refined.refinement = PDFCompressionRefinement::none;
    return refined;
}

}  // namespace media_compression
