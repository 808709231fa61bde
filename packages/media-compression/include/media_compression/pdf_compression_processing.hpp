#pragma once
// What a caller of the compression engine holds: one object that makes a
// compressed copy of a PDF. Callers get it from a factory they are handed,
// so that a program without the external tools, and tests, can give
// another one.
#include "media_compression/compressed_pdf.hpp"
#include "media_compression/pdf_compression_settings.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionProcessing {
public:
    virtual ~PDFCompressionProcessing() = default;

    // Runs on the calling thread and writes one new file into the output
    // folder, under a name of the engine's own. Throws a
    // PDFCompressionProcessorError or a cancellation error.
    virtual CompressedPDF compressPDF(const support::FileURL& at, const PDFCompressionSettings& settings,
                                      const support::FileURL& outputDirectory) = 0;
};

}  // namespace media_compression
