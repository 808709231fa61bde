/*
 * Judges one page of a candidate PDF against the reference for the same page, by its text and by
 * its rendered image. Text is compared first and the image second; the policy then turns both
 * results into accepted or rejected. A page that cannot be compared is reported as unavailable
 * instead, so missing evidence is kept apart from poor scores.
 */
#include "media_compression/pdf_compression_page_validator.hpp"

#include <memory>
#include <utility>

#include <poppler-document.h>
#include <poppler-page.h>

#include "media_compression/pdf_compression_validation_policy.hpp"
#include "media_compression/pdf_text_similarity.hpp"
#include "media_compression/pdf_visual_similarity.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using Result = PDFCompressionPageValidationResult;

// Indices start at 0 but the line counts from 1, so index 0 reads "page 1".
Result withLine(Result::Kind kind, std::int64_t pageIndex, const std::string& ending) {
    return {kind, {"page " + std::to_string(pageIndex + 1) + ending}};
}

std::string scoresEnding(double text, const PDFVisualSimilarityResult& visual) {
    return " text=" + pdfmodel::numberText(text) + " luminance=" + pdfmodel::numberText(visual.luminanceScore) +
           " edge=" + pdfmodel::numberText(visual.edgeScore) + " color=" + pdfmodel::numberText(visual.colorScore);
}

}  // namespace

PDFCompressionPageValidationResult PDFCompressionPageValidator::validatePage(
    std::int64_t pageIndex, const pdfmodel::Document& candidate, PDFCompressionOriginalPageSource& references,
    PDFCompressionMode mode, const PDFCompressionAnalysis& analysis, const CandidateRenderer& renderCandidate) {
    support::throwIfCancelled();
    const auto unavailable = [pageIndex] { return withLine(Result::Kind::unavailable, pageIndex, " unavailable"); };
    // Must pass before analysis.pages is indexed further down.
    if (pageIndex < 0 || static_cast<std::size_t>(pageIndex) >= analysis.pages.size()) return unavailable();
    const auto reference = references.reference(pageIndex);
    if (!reference) return unavailable();
    // pages() is an int, so an index below it also fits the cast in the next line.
    if (pageIndex >= candidate.poppler().pages()) return unavailable();
    const std::unique_ptr<poppler::page> page(candidate.poppler().create_page(static_cast<int>(pageIndex)));
    if (!page) return unavailable();
    const std::string candidateText = PDFCompressionOriginalPageSource::text(*page);
    // Asked again because extracting the text can take a while.
    support::throwIfCancelled();

    const PDFTextSimilarityResult text =
        PDFTextSimilarity::compareCheckingCancellation(reference->text, candidateText);
    // An unfinished comparison has no score to judge by, so the page is neither accepted nor
    // rejected, and the rendering is skipped.
    if (!text.comparisonCompleted)
        return withLine(Result::Kind::unavailable, pageIndex, " text metric budget failed");

    // The candidate is rendered at the reference image's size, so that the visual comparison sees
    // both pages at the same scale.
    const PDFSize size{static_cast<double>(reference->image.width), static_cast<double>(reference->image.height)};
    const auto rendered = renderCandidate ? renderCandidate(*page, size)
                                          : PDFCompressionOriginalPageSource::render(*page, size);
    if (!rendered) return withLine(Result::Kind::unavailable, pageIndex, " render failed");

    const PDFVisualSimilarityResult visual = PDFVisualSimilarity().compare(reference->image, *rendered);
    const std::string ending = scoresEnding(text.similarityScore, visual);
    const PDFPageClassification classification =
        analysis.pages[static_cast<std::size_t>(pageIndex)].classification;
    // Parity is decided from the whole analysis, while the class is that of this page alone. The
    // scores go into the line whether the page is accepted or rejected.
    const bool parity = PDFCompressionValidationPolicy::allowsScanReferenceParity(analysis);
    const bool accepted = PDFCompressionValidationPolicy::accepts(text, visual, mode, classification, parity);
    return withLine(accepted ? Result::Kind::accepted : Result::Kind::rejected, pageIndex, ending);
}

}  // namespace media_compression
