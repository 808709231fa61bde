#pragma once
// Judges a document's existing dated file name ("yyyy-MM-dd - ...") against
// what its PDF says, under the folder's naming policy: a proposed name, the
// German findings, and whether the proposal may be taken without asking.
// It never renames anything.
#include <string>
#include <string_view>

#include "document_workflow/naming_policy.hpp"
#include "document_workflow/pdf_text_content.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "support/file_url.hpp"

namespace document_workflow {

struct NamingReview {
    // The review reads a document thoroughly: up to this many pages of OCR.
    static constexpr int kMaximumOCRPages = 10;

    std::string proposedName;  // may equal the current name
    std::string reason;        // the findings, joined by " · "
    // The proposal differs from the current name, came from a folder rule
    // or a source naming suggestion, and nothing asks for review.
    bool automaticallySelected = false;
    bool needsReview = false;

    // Reads the PDF (OCR budget kMaximumOCRPages) and evaluates its file
    // name. Never throws: a document that cannot be read is a review whose
    // reason says so. `options` carries the reader's collaborators.
    static NamingReview inspect(const support::FileURL& url, const NamingPolicy& policy,
                                const PDFTextReader::Options& options = {});

    static NamingReview evaluate(std::string_view name, const PDFTextContent& content, const NamingPolicy& policy);

    friend bool operator==(const NamingReview&, const NamingReview&) = default;
};

}  // namespace document_workflow
