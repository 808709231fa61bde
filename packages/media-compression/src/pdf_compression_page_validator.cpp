#include "media_compression/pdf_compression_page_validator.hpp"

#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <poppler-document.h>
#include <poppler-page.h>

#include "media_compression/pdf_compression_validation_policy.hpp"
#include "media_compression/pdf_render_budget.hpp"
#include "media_compression/pdf_text_similarity.hpp"
#include "media_compression/pdf_visual_similarity.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using Result = PDFCompressionPageValidationResult;

void throwIfCancelled() {
    support::throwIfCancelled();
}

Result withLine(Result::Kind kind, std::int64_t pageIndex, const std::string& ending) {
    return {kind, {"page " + std::to_string(pageIndex + 1) + ending}};
}

std::string scoresEnding(double text, const PDFVisualSimilarityResult& visual) {
    return " text=" + pdfmodel::numberText(text) + " luminance=" + pdfmodel::numberText(visual.luminanceScore) +
           " edge=" + pdfmodel::numberText(visual.edgeScore) + " color=" + pdfmodel::numberText(visual.colorScore);
}

// The candidate page drawn on a helper thread while this thread gets the
// original's reference, which usually means drawing the original page: the
// two are separate poppler documents, so the two drawings overlap. The page
// is drawn at its own size at the reference resolution, which is the
// reference's size whenever the page boxes agree; otherwise it is drawn
// again at the reference's size. Either way the pixels are those of a
// drawing at the reference's size. The future's destructor waits for the
// helper, so the page outlives it on every exit.
struct EarlyRendering {
    PDFSize size;
    mutable std::future<std::optional<RgbaImage>> image;
};

EarlyRendering startRendering(const poppler::page* page) {
    if (!page) return {};
    const PDFSize size = PDFRenderBudget::pixelSize(PDFCompressionOriginalPageSource::displayedCropBoxSize(*page),
                                                    PDFCompressionOriginalPageSource::referenceDPI);
    try {
        return {size, std::async(std::launch::async,
                                 [page, size] { return PDFCompressionOriginalPageSource::render(*page, size); })};
    } catch (const std::system_error&) {
        return {};  // no thread to be had: drawn in turn below
    }
}

}  // namespace

PDFCompressionPageValidationResult PDFCompressionPageValidator::validatePage(
    std::int64_t pageIndex, const pdfmodel::Document& candidate, PDFCompressionOriginalPageSource& references,
    PDFCompressionMode mode, const PDFCompressionAnalysis& analysis, const CandidateRenderer& renderCandidate) {
    throwIfCancelled();
    const auto unavailable = [pageIndex] { return withLine(Result::Kind::unavailable, pageIndex, " unavailable"); };
    if (pageIndex < 0 || static_cast<std::size_t>(pageIndex) >= analysis.pages.size()) return unavailable();
    const std::unique_ptr<poppler::page> page(pageIndex < candidate.poppler().pages()
                                                  ? candidate.poppler().create_page(static_cast<int>(pageIndex))
                                                  : nullptr);
    const EarlyRendering early = renderCandidate ? EarlyRendering{} : startRendering(page.get());
    const auto reference = references.reference(pageIndex);
    if (!reference) return unavailable();
    if (!page) return unavailable();
    // The candidate document is used by one thread at a time.
    if (early.image.valid()) early.image.wait();
    const std::string candidateText = PDFCompressionOriginalPageSource::text(*page);
    throwIfCancelled();

    const PDFTextSimilarityResult text =
        PDFTextSimilarity::compareCheckingCancellation(reference->text, candidateText);
    if (!text.comparisonCompleted)
        return withLine(Result::Kind::unavailable, pageIndex, " text metric budget failed");

    const PDFSize size{static_cast<double>(reference->image.width), static_cast<double>(reference->image.height)};
    const auto rendered = early.image.valid() && early.size == size ? early.image.get()
                          : renderCandidate                           ? renderCandidate(*page, size)
                                                                      : PDFCompressionOriginalPageSource::render(*page, size);
    if (!rendered) return withLine(Result::Kind::unavailable, pageIndex, " render failed");

    const PDFVisualSimilarityResult visual = PDFVisualSimilarity().compare(reference->image, *rendered);
    const std::string ending = scoresEnding(text.similarityScore, visual);
    const PDFPageClassification classification =
        analysis.pages[static_cast<std::size_t>(pageIndex)].classification;
    const bool parity = PDFCompressionValidationPolicy::allowsScanReferenceParity(analysis);
    const bool accepted = PDFCompressionValidationPolicy::accepts(text, visual, mode, classification, parity);
    return withLine(accepted ? Result::Kind::accepted : Result::Kind::rejected, pageIndex, ending);
}

}  // namespace media_compression
