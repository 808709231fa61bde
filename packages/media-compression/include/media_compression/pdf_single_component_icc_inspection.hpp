#pragma once
// Whether an image is drawn in a one-component ICC colour space (a grey
// image with a profile) and, if so, whether its stream is simple enough to
// be rewritten.
#include "media_compression/pdf_jpeg_evidence.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression::PDFSingleComponentICCInspection {

// Reads the image dictionary only; anything unreadable counts as absent.
PDFSingleComponentICCImageState state(const pdfmodel::PdfObj& imageDictionary);

}  // namespace media_compression::PDFSingleComponentICCInspection
