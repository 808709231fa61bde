#pragma once
// The reading itself: poppler's text layer of each page and OCR of the thin
// ones, in the calling process. The reader helper runs it; the inbox and
// every other caller read through PDFTextReader::read, which hands the
// document to the helper. Here it also serves to measure what the helper's
// process boundary costs.
#include <functional>

#include "document_workflow/pdf_text_content.hpp"
#include "document_workflow/pdf_text_reader.hpp"

namespace document_workflow::PDFReadingEngine {

// Reads the PDF open on `descriptor` by the rules of PDFTextReader::read;
// `opened` learns the page count before the first page is read. Throws
// Cocoa 259 for a file poppler cannot open or that needs a password,
// CancellationError, and the recogniser's error unchanged.
PDFTextContent read(int descriptor, int maximumOCRPages, const PDFTextReader::Options& options,
                    const std::function<void(int pages)>& opened = {});

}  // namespace document_workflow::PDFReadingEngine
