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
#include "media_compression/pdf_validation_work_budget.hpp"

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
    // The work each comparison may do (PDFValidationWorkBudget); the
    // defaults are the engine's, smaller ones serve tests.
    std::int64_t maximumWorkNodes = PDFValidationWorkBudget::kMaximumNodes;
    std::int64_t maximumDecodedStreamBytes = PDFValidationWorkBudget::kMaximumDecodedBytes;

    // Calls onTraversal, checks for cancellation of the current task
    // (support::CancellationError), then compares. A missing original, or a
    // candidate that cannot be opened, is invalidPDF. The only error that
    // leaves is the cancellation error.
    std::optional<PDFCandidateRejection> rejectionCheckingCancellation(
        const std::string& originalURL, const std::string& candidateURL,
        const OriginalDocumentProvider& originalDocument) const;

    // The same comparison without cancellation, the original opened from its
    // URL. An error that still escapes is invalidPDF: an unexplained failure
    // must never read as acceptance.
    std::optional<PDFCandidateRejection> rejection(const std::string& originalURL,
                                                   const std::string& candidateURL) const;

    // Test seam: for as long as the scope lives, `hook` runs at every
    // cancellation check of a comparison that checks cancellation, just
    // before the check tests the task (one scope at a time).
    class ScopedCheckHook {
    public:
        explicit ScopedCheckHook(std::function<void()> hook);
        ~ScopedCheckHook();
        ScopedCheckHook(const ScopedCheckHook&) = delete;
        ScopedCheckHook& operator=(const ScopedCheckHook&) = delete;
    };

    // The ordered structural comparison: document steps, the page checks of
    // every page, image streams, outlines and the destination context.
    static std::optional<PDFCandidateRejection> structuralComparison(
        const PDFCompressionStructuralValidator& validator, const std::string& originalURL,
        const std::string& candidateURL, const OriginalDocumentProvider& originalDocument, bool checksCancellation);
};

}  // namespace media_compression
