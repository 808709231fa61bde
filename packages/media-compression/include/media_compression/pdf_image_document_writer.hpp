#pragma once
// An image-only PDF, one JPEG per page, streamed through a bounded writer.
#include <cstdint>
#include <functional>

#include "media_compression/rasterized_pdf_writer.hpp"

namespace media_compression {

class PDFByteWriter;

struct PDFImageDocumentWriter {
    using PageProvider = std::function<RasterizedPDFPage(std::int64_t pageIndex)>;
    // The whole image-only document of `pageCount` pages (at least 1),
    // each page asked for once, in order, and written before the next.
    static void writeDocument(std::int64_t pageCount, PDFByteWriter& writer, const PageProvider& pageProvider);
};

}  // namespace media_compression
