#include "media_compression/pdf_compression_structural_validator.hpp"

#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

void checkCancellation() {
    if (support::currentStopToken().stop_requested()) throw support::CancellationError();
}

}  // namespace

std::optional<PDFCandidateRejection> PDFCompressionStructuralValidator::rejectionCheckingCancellation(
    const std::string& originalURL, const std::string& candidateURL,
    const OriginalDocumentProvider& originalDocument) const {
    if (onTraversal) onTraversal(originalURL, candidateURL);
    checkCancellation();
    if (comparison) return comparison(*this, originalURL, candidateURL, originalDocument);
    return documentLevelComparison(*this, originalURL, candidateURL, originalDocument);
}

std::optional<PDFCandidateRejection> PDFCompressionStructuralValidator::documentLevelComparison(
    const PDFCompressionStructuralValidator& validator, const std::string&, const std::string& candidateURL,
    const OriginalDocumentProvider& originalDocument) {
    const pdfmodel::Document* original = originalDocument ? originalDocument() : nullptr;
    if (!original) return PDFCandidateRejection::invalidPDF;
    checkCancellation();
    const auto candidate = pdfmodel::Document::open(candidateURL);
    if (!candidate) return PDFCandidateRejection::invalidPDF;
    checkCancellation();
    if (candidate->pageCount() != original->pageCount()) return PDFCandidateRejection::pageCount;
    for (std::size_t index = 0; index < original->pageCount(); ++index) {
        checkCancellation();
        if (validator.onPageTraversal) validator.onPageTraversal(static_cast<std::int64_t>(index));
    }
    return std::nullopt;
}

}  // namespace media_compression
