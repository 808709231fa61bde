#pragma once
// Reads a source PDF once, before anything is planned: every page's
// geometry, text, images and class; the document's flags and Info dates;
// the evidence about its JPEG images; and whether it may be compressed at
// all. Keeps nothing between calls.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"

namespace media_compression {

namespace pdfmodel {
class Document;
}

inline constexpr std::string_view kPDFCompressionAnalysisErrorDomain = "MediaCompression.PDFCompressionAnalysisError";

class PDFCompressionAnalysisError : public support::Error {
public:
    // Declaration order; the error code is the case's position.
    enum class Case { pageUnavailable, unreadableDocument };

    // `pageNumber` counts from 1.
    static PDFCompressionAnalysisError pageUnavailable(std::int64_t pageNumber) {
        return {Case::pageUnavailable, pageNumber};
    }
    static PDFCompressionAnalysisError unreadableDocument() { return {Case::unreadableDocument, 0}; }

    Case errorCase() const noexcept { return case_; }
    std::int64_t pageNumber() const noexcept { return pageNumber_; }

private:
    PDFCompressionAnalysisError(Case errorCase, std::int64_t pageNumber);

    Case case_;
    std::int64_t pageNumber_;
};

class PDFCompressionAnalyzer {
public:
    // Where the analyzer meets its task and the document's pages; replaced
    // only by tests.
    struct Collaborators {
        // Made anew for the analyzer's own checks, each page scan, each
        // catalog walk, the destination inventory and the JPEG inspection.
        std::function<PDFCompressionCancellationContext()> currentTask =
            &PDFCompressionCancellationContext::currentTask;
        // The page dictionary at a 0-based index; absent when the document
        // cannot deliver it.
        std::function<std::optional<pdfmodel::PdfObj>(const pdfmodel::Document&, std::size_t)> page;
    };

    // The largest source read into memory; only such a source gets JPEG
    // evidence.
    static constexpr std::int64_t kMaximumInMemoryBytes = 1048576;

    PDFCompressionAnalyzer();
    explicit PDFCompressionAnalyzer(Collaborators collaborators);

    // Throws PDFCompressionAnalysisError, support::CancellationError, and
    // nothing else.
    PDFCompressionAnalysis analyze(const support::FileURL& url) const;

private:
    Collaborators collaborators_;
};

namespace PDFCompressionInfoInspection {

// Whether the Info dictionary holds an entry whose value is null, which
// the tools would write differently. Never for more than 4,096 entries.
bool requiresNormalization(const std::optional<pdfmodel::PdfObj>& info);

// The date under `key` when it is a string of ASCII bytes that passes the
// PDF date check.
std::optional<std::string> infoDate(const std::optional<pdfmodel::PdfObj>& info, std::string_view key);

}  // namespace PDFCompressionInfoInspection

}  // namespace media_compression
