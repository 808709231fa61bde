#pragma once
// The structural comparison between an original PDF and a compressed
// candidate, as the candidate validation session uses it: the original
// comes already opened from the session (opened once per session), the
// candidate is opened from its URL, and the answer is the first structural
// property the candidate lost, or none.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media_compression/pdf_candidate_rejection.hpp"

namespace media_compression {

namespace pdfmodel {
class Document;
}

struct PDFCompressionStructuralValidator {
    using OriginalDocumentProvider = std::function<pdfmodel::Document*()>;
    // The comparison itself, after the start hook and the first
    // cancellation check; it reports the pages it reaches through the
    // validator's onPageTraversal.
    using Comparison = std::function<std::optional<PDFCandidateRejection>(
        const PDFCompressionStructuralValidator& validator, const std::string& originalURL,
        const std::string& candidateURL, const OriginalDocumentProvider& originalDocument)>;

    // Called once at the start of every comparison (original URL, candidate
    // URL), from any thread.
    std::function<void(const std::string&, const std::string&)> onTraversal;
    // Called as the comparison reaches each page (0-based), from any thread.
    std::function<void(std::int64_t)> onPageTraversal;
    // Empty: the document-level comparison below.
    Comparison comparison;

    // Calls onTraversal, checks for cancellation of the current task
    // (support::CancellationError), then compares. A missing original, or a
    // candidate that cannot be opened, is invalidPDF.
    std::optional<PDFCandidateRejection> rejectionCheckingCancellation(
        const std::string& originalURL, const std::string& candidateURL,
        const OriginalDocumentProvider& originalDocument) const;

    // The comparison that stands until the full structural inventory is in
    // place: both documents must open and have the same page count, and
    // every page is reached.
    static std::optional<PDFCandidateRejection> documentLevelComparison(
        const PDFCompressionStructuralValidator& validator, const std::string& originalURL,
        const std::string& candidateURL, const OriginalDocumentProvider& originalDocument);
};

}  // namespace media_compression
