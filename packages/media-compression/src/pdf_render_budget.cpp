/*
 * Turns page sizes into pixel sizes that respect fixed limits, and estimates the memory such
 * bitmaps take. Sizes that are not positive and finite give a zero estimate or a default PDFSize
 * instead of an error, so callers must treat those results as a refusal.
 */
#include "media_compression/pdf_render_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace media_compression {
namespace {

bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

std::int64_t PDFRenderBudget::estimatedBytes(PDFSize pixels, std::int64_t bytesPerPixel) {
    if (!positiveFinite(pixels.width) || !positiveFinite(pixels.height) || bytesPerPixel <= 0) return 0;
    const auto largestSide = static_cast<double>(std::numeric_limits<std::int64_t>::max() / bytesPerPixel);
    if (pixels.width > largestSide || pixels.height > largestSide) return 0;
    const auto width = static_cast<std::int64_t>(pixels.width);
    const auto height = static_cast<std::int64_t>(pixels.height);
    std::int64_t bytes = 0;
    // Two sides that pass the test above can still overflow when multiplied, so both products are
    // checked.
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, bytesPerPixel, &bytes))
        return 0;
    return bytes;
}

std::int64_t PDFRenderBudget::estimatedLiveComparisonBytes(PDFSize pixels) {
    return estimatedBytes(pixels, liveComparisonBytesPerPixel);
}

bool PDFRenderBudget::allowsLiveComparison(PDFSize pixels) {
    const std::int64_t bytes = estimatedLiveComparisonBytes(pixels);
    // An estimate of 0 stands for unusable or overflowing input, so it must be refused here and
    // not taken as cheap.
    return bytes >= 1 && bytes <= totalLiveComparisonBytes;
}

PDFSize PDFRenderBudget::pixelSize(PDFSize points, double preferredDPI) {
    if (!positiveFinite(points.width) || !positiveFinite(points.height) || !positiveFinite(preferredDPI)) return {};
    const double scale = preferredDPI / 72.0;
    const double width = scale * points.width;
    const double height = scale * points.height;
    const double area = width * height;
    if (!positiveFinite(width) || !positiveFinite(height) || !positiveFinite(area)) return {};
    // The strictest limit wins, and 1.0 prevents enlarging. Area shrinks with the square of the
    // factor, hence the roots: an area four times too large gives 0.5, halving both sides.
    const double factor = std::min({1.0, static_cast<double>(maximumDimension) / std::max(width, height),
                                    std::sqrt(static_cast<double>(maximumPixels) / area),
                                    std::sqrt(static_cast<double>(maximumBytes) / (4.0 * area)),
                                    std::sqrt(static_cast<double>(totalLiveComparisonBytes) /
                                              (static_cast<double>(liveComparisonBytesPerPixel) * area))});
    if (!positiveFinite(factor)) return {};
    // Rounding down keeps the limits; a very thin page still gets one pixel.
    return {std::max(std::floor(width * factor), 1.0), std::max(std::floor(height * factor), 1.0)};
}

}  // namespace media_compression
