#pragma once
// The integer working planes of the visual comparison. Every plane is row
// major, row y and column x at y x width + x. An image is first drawn over
// opaque white, so that transparent parts look as they do on paper; the
// same drawing serves the original and the candidate.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/rgba_image.hpp"

namespace media_compression::visual_planes {

struct RGB {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// A premultiplied RGBA pixel over opaque white.
inline RGB overWhite(const std::uint8_t* rgba) noexcept {
    const auto component = [alpha = rgba[3]](std::uint8_t value) {
        const unsigned composited = unsigned{value} + 255u - unsigned{alpha};
        return static_cast<std::uint8_t>(composited > 255u ? 255u : composited);
    };
    return {component(rgba[0]), component(rgba[1]), component(rgba[2])};
}

// The one device-gray formula (Rec. 601 weights in 8.8 fixed point); white
// stays 255 and black 0.
inline std::uint8_t deviceGray(RGB pixel) noexcept {
    return static_cast<std::uint8_t>((77u * pixel.red + 150u * pixel.green + 29u * pixel.blue + 128u) >> 8);
}

// One gray byte per pixel. The image must have storage.
std::vector<std::uint8_t> luminance(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation);
// Two bytes per pixel: (B - G) / 2 + 128 and (R - G) / 2 + 128, the
// division truncating toward zero, so each lies in 1 ... 255.
std::vector<std::uint8_t> chroma(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation);
struct DrawnPlanes {
    std::vector<std::uint8_t> luminance;
    std::vector<std::uint8_t> chroma;
};
// Both planes in one pass over the image, byte for byte those of luminance
// and chroma, polling as chroma does and once at the end.
DrawnPlanes luminanceAndChroma(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation);
// The 1-2-1 tent, across then down, truncating; the border columns keep
// the plane's values and so do the top and bottom rows (of the plane, not of
// the horizontal pass). Planes of at most 2 rows or columns come back as
// they are.
std::vector<std::uint8_t> tentBlur(const std::vector<std::uint8_t>& plane, std::size_t width, std::size_t height,
                                   const PDFCompressionCancellationContext& cancellation);
// |gx| + |gy| of the 3 x 3 Sobel kernels, at most 2,040; the border is 0.
std::vector<std::uint16_t> sobelMagnitude(const std::vector<std::uint8_t>& plane, std::size_t width,
                                          std::size_t height, const PDFCompressionCancellationContext& cancellation);

}  // namespace media_compression::visual_planes
