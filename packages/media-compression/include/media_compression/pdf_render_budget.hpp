#pragma once
// The size limits of one page rendering and of one visual comparison. The
// page references are made no larger than these allow, so that a comparison
// of two of them always fits its memory estimate.
#include <cstdint>

namespace media_compression {

// A size in points or in pixels.
struct PDFSize {
    double width = 0;
    double height = 0;

    friend bool operator==(const PDFSize&, const PDFSize&) = default;
};

struct PDFRenderBudget {
    static constexpr std::int64_t maximumPixels = 32'000'000;
    static constexpr std::int64_t maximumDimension = 8'192;
    // One rendering at 4 bytes per pixel: 160 MiB.
    static constexpr std::int64_t maximumBytes = 167'772'160;
    // One comparison, estimated at 18 bytes per pixel of one image: 384 MiB.
    static constexpr std::int64_t totalLiveComparisonBytes = 402'653'184;
    static constexpr std::int64_t liveComparisonBytesPerPixel = 18;

    // Whole width x whole height x bytes per pixel; 0 for a side that is not
    // a positive finite number and for a product beyond 64 bits.
    static std::int64_t estimatedBytes(PDFSize pixels, std::int64_t bytesPerPixel = 4);
    static std::int64_t estimatedLiveComparisonBytes(PDFSize pixels);
    static bool allowsLiveComparison(PDFSize pixels);
    // The pixel size of a page of `points` rendered at `preferredDPI`,
    // shrunk (aspect kept, never enlarged) until every limit holds; (0, 0)
    // for a side or resolution that is not a positive finite number.
    static PDFSize pixelSize(PDFSize points, double preferredDPI);
};

}  // namespace media_compression
