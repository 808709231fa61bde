#pragma once
// Whether an image is grey with a one-channel ICC profile and, if so,
// whether its stream is plain enough for the engine to rewrite it. Reads the
// image dictionary only; anything unreadable counts as absent.
#include "media_compression/pdf_jpeg_evidence.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression::PDFSingleComponentICCInspection {

// `imageDictionary` is an image stream's dictionary (the stream itself
// answers the same).
PDFSingleComponentICCImageState state(const pdfmodel::PdfObj& imageDictionary);

}  // namespace media_compression::PDFSingleComponentICCInspection
