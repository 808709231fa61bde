#include "media_compression/rasterized_pdf_writer.hpp"

#include "media_compression/pdf_compression_processor_error.hpp"

namespace media_compression {

// Rendering is not built yet: a raster candidate fails as one that could
// not be created, and the engine keeps its other candidates.
RasterizedPDFPage RasterizedPDFWriter::render(const poppler::page&, std::int64_t, double, RasterizedPDFColorMode) {
    throw PDFCompressionProcessorError::failedToCreateOutput();
}

}  // namespace media_compression
