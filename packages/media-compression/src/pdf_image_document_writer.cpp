#include "media_compression/pdf_image_document_writer.hpp"

#include "media_compression/pdf_compression_processor_error.hpp"

namespace media_compression {

// The document layout is not built yet: a raster candidate fails as one
// that could not be created, and the engine keeps its other candidates.
void PDFImageDocumentWriter::writeDocument(std::int64_t, PDFByteWriter&, const PageProvider&) {
    throw PDFCompressionProcessorError::failedToCreateOutput();
}

}  // namespace media_compression
