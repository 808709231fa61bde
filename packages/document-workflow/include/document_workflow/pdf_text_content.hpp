#pragma once
#include <string>

namespace document_workflow {

// The result of reading one PDF's text.
struct PDFTextContent {
    // The collected page texts in page order, joined by one line feed.
    std::string text;
    // At least one page was sent to OCR (counted against the budget).
    bool usedOCR = false;
    // Every page contributed text that can be trusted.
    bool complete = true;

    friend bool operator==(const PDFTextContent&, const PDFTextContent&) = default;
};

}  // namespace document_workflow
