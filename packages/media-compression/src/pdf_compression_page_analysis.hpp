#pragma once
// One page of an analysis: its scan, its text and its class. Used by the
// analyzer only.
#include <cstdint>
#include <string>
#include <string_view>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_content_stream_scanner.hpp"
#include "media_compression/pdf_geometry.hpp"
#include "media_compression/pdf_jpeg_inspection.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace poppler {
class page;
}

namespace media_compression::PDFCompressionPageAnalysis {

// Only a page without text, scanned completely, with at most 1 % painted
// vector area and one image over at least 80 % of it is a scan.
PDFPageClassification classify(const PDFContentStreamInventory& inventory, const Rect& pageBounds, bool hasText);

// The text split at every whitespace character, empty pieces dropped,
// joined by one space.
std::string normalized(std::string_view text);

// `page` is the page dictionary, `popplerPage` the same page as poppler
// reads it. The scan asks `cancellation`; a cancellation there only limits
// the page.
PDFPageAnalysis analyzePage(const pdfmodel::PdfObj& page, const poppler::page& popplerPage, std::int64_t pageIndex,
                            const PDFCompressionCancellationContext& cancellation, PDFJPEGInspection* jpegInspection);

}  // namespace media_compression::PDFCompressionPageAnalysis
