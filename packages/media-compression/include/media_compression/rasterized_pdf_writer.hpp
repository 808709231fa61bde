#pragma once
// The native raster candidate of pure scans: every page rendered to one
// JPEG picture and written as an image-only PDF.
#include <cstdint>
#include <string>

namespace poppler {
class page;
}

namespace media_compression {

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

struct RasterizedPDFWriter {
    // One page at `dpi` (36...300) and `jpegQuality` (0.01...1.0);
    // failedToCreateOutput for an unusable page or a bitmap past the
    // limits.
    static RasterizedPDFPage render(const poppler::page& page, std::int64_t dpi, double jpegQuality,
                                    RasterizedPDFColorMode colorMode);
};

}  // namespace media_compression
