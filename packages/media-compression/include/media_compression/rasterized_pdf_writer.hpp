#pragma once
// The native raster candidate of pure scans: every page rendered to one
// JPEG picture and written as an image-only PDF.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media_compression/raster_image.hpp"

namespace poppler {
class page;
}

namespace media_compression {

class PDFByteWriter;
namespace pdfmodel {
class Document;
}

enum class RasterizedPDFColorMode { rgb, grayscale };

struct RasterizedPDFPage {
    // The page box used, in points, before any rotation.
    double widthPoints = 0;
    double heightPoints = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    RasterizedPDFColorMode colorMode = RasterizedPDFColorMode::rgb;
    // Degrees, 0...359.
    std::int64_t rotation = 0;
    std::string jpegData;
};

// What one page's bitmap will be, settled before anything is allocated.
struct RasterizedPDFPageFrame {
    double boxWidth = 0;
    double boxHeight = 0;
    std::int64_t dpi = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    RasterizedPDFColorMode colorMode = RasterizedPDFColorMode::rgb;
};

struct RasterizedPDFWriter {
    // Draws the unrotated page box on white into pixels of exactly the
    // frame's size (1 channel for grey, 3 for colour); absent on failure.
    // The only step that allocates a bitmap.
    using PageDrawing = std::function<std::optional<RasterImage>(const poppler::page&, const RasterizedPDFPageFrame&)>;

    // The engine's drawing: poppler renders the slice of the box from its
    // top left corner, its own rotation undone.
    static std::optional<RasterImage> drawPage(const poppler::page& page, const RasterizedPDFPageFrame& frame);

    // One page at `dpi` (36...300) and `jpegQuality` (0.01...1.0);
    // failedToCreateOutput for an unusable page or a bitmap past the
    // limits.
    static RasterizedPDFPage render(const poppler::page& page, std::int64_t dpi, double jpegQuality,
                                    RasterizedPDFColorMode colorMode);
    static RasterizedPDFPage render(const poppler::page& page, std::int64_t dpi, double jpegQuality,
                                    RasterizedPDFColorMode colorMode, const PageDrawing& draw);

    // The frame of a page box (crop box, else media box) at `dpi`;
    // failedToCreateOutput when the box is unusable or the bitmap would pass
    // the side, pixel or byte limits.
    static RasterizedPDFPageFrame frame(double x, double y, double width, double height, std::int64_t dpi,
                                        RasterizedPDFColorMode colorMode);

    // Every page of the opened document, rendered one at a time and written
    // through `writer`.
    static void writePages(const pdfmodel::Document& document, PDFByteWriter& writer, std::int64_t dpi,
                           double jpegQuality, RasterizedPDFColorMode colorMode);

    // The whole candidate into the open regular file `outputDescriptor`
    // (truncated first, never closed): the DPI clamped to 36...300, the
    // quality in percent clamped to 0.01...1.0, flushed to stable storage.
    // Errors: failedToReadPDF (source unreadable or without pages),
    // failedToCreateOutput (no regular file, a page past the limits, the
    // file passing `maximumOutputBytes`), a write or fsync error unchanged,
    // support::CancellationError.
    static void write(const std::string& sourcePath, int outputDescriptor, std::int64_t jpegQuality,
                      std::int64_t maximumDPI, RasterizedPDFColorMode colorMode, std::int64_t maximumOutputBytes);
};

}  // namespace media_compression
