#pragma once
// The one way the inbox reads a PDF's text: each page's text layer, and for
// pages whose layer is thin, OCR of the rendered page within a per-call
// budget of pages.
#include <stop_token>

#include "document_workflow/pdf_text_content.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "support/file_url.hpp"

namespace document_workflow::PDFTextReader {

// A page whose trimmed text layer has fewer user-perceived characters is
// treated as a scan.
inline constexpr int kThinPageCharacters = 50;
// OCR renders a page to fit into this size, in pixels.
inline constexpr int kPageImageWidth = 1800;
inline constexpr int kPageImageHeight = 2400;
// Lines below this confidence are kept but make the result incomplete.
inline constexpr float kTrustedLineConfidence = 0.8f;

struct Options {
    // A stop request ends the reading at once with CancellationError (the
    // reader helper is killed).
    std::stop_token stop;
    // Called once, for the first page that goes to OCR, and then run here
    // on the page images the helper rendered. Empty: Tesseract, in the
    // helper.
    TextRecognizerFactory makeRecognizer;
};

// Opens the file here (a FIFO, device or folder is never handed on) and has
// a reader helper process read it under its limits (pdf_reader_process.hpp).
// Throws Cocoa 259 when the file cannot be opened as a PDF or needs a
// password, PDFReaderError when the helper gave no reading (a limit, a
// crash, a garbled answer), CancellationError, and the recogniser's error
// unchanged. A negative budget counts as 0.
PDFTextContent read(const support::FileURL& url, int maximumOCRPages, const Options& options = {});

}  // namespace document_workflow::PDFTextReader
