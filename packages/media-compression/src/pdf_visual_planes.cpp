#include "media_compression/pdf_visual_planes.hpp"

#include <cstdlib>

#include "support/error.hpp"

namespace media_compression::visual_planes {
namespace {

void poll(const PDFCompressionCancellationContext& cancellation) {
    if (cancellation.isCancelled()) throw support::CancellationError();
}

}  // namespace

std::vector<std::uint8_t> luminance(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation) {
    std::vector<std::uint8_t> plane(image.width * image.height);
    std::uint8_t* out = plane.data();
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixel(0, y);
        for (std::size_t x = 0; x < image.width; ++x) *out++ = deviceGray(overWhite(row + 4 * x));
    }
    poll(cancellation);
    return plane;
}

std::vector<std::uint8_t> chroma(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation) {
    std::vector<std::uint8_t> plane(image.width * image.height * 2, 128);
    std::size_t index = 0;
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixel(0, y);
        for (std::size_t x = 0; x < image.width; ++x, ++index) {
            if (index % 4'096 == 0) poll(cancellation);
            const RGB pixel = overWhite(row + 4 * x);
            plane[2 * index] = static_cast<std::uint8_t>((int{pixel.blue} - int{pixel.green}) / 2 + 128);
            plane[2 * index + 1] = static_cast<std::uint8_t>((int{pixel.red} - int{pixel.green}) / 2 + 128);
        }
    }
    return plane;
}

std::vector<std::uint8_t> tentBlur(const std::vector<std::uint8_t>& plane, std::size_t width, std::size_t height,
                                   const PDFCompressionCancellationContext& cancellation) {
    if (width <= 2 || height <= 2) return plane;
    std::vector<std::uint8_t> across = plane;
    for (std::size_t y = 0; y < height; ++y) {
        poll(cancellation);
        const std::uint8_t* in = plane.data() + y * width;
        std::uint8_t* out = across.data() + y * width;
        for (std::size_t x = 1; x + 1 < width; ++x)
            out[x] = static_cast<std::uint8_t>((unsigned{in[x - 1]} + 2u * in[x] + in[x + 1]) >> 2);
    }
    std::vector<std::uint8_t> result = plane;
    for (std::size_t y = 1; y + 1 < height; ++y) {
        poll(cancellation);
        const std::uint8_t* above = across.data() + (y - 1) * width;
        const std::uint8_t* here = above + width;
        const std::uint8_t* below = here + width;
        std::uint8_t* out = result.data() + y * width;
        for (std::size_t x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>((unsigned{above[x]} + 2u * here[x] + below[x]) >> 2);
    }
    return result;
}

std::vector<std::uint16_t> sobelMagnitude(const std::vector<std::uint8_t>& plane, std::size_t width,
                                          std::size_t height, const PDFCompressionCancellationContext& cancellation) {
    std::vector<std::uint16_t> result(plane.size(), 0);
    if (width < 3 || height < 3) return result;
    for (std::size_t y = 1; y + 1 < height; ++y) {
        poll(cancellation);
        const std::uint8_t* above = plane.data() + (y - 1) * width;
        const std::uint8_t* here = above + width;
        const std::uint8_t* below = here + width;
        std::uint16_t* out = result.data() + y * width;
        for (std::size_t x = 1; x + 1 < width; ++x) {
            const int gx = (above[x + 1] + 2 * here[x + 1] + below[x + 1]) - (above[x - 1] + 2 * here[x - 1] + below[x - 1]);
            const int gy = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
            out[x] = static_cast<std::uint16_t>(std::abs(gx) + std::abs(gy));
        }
    }
    return result;
}

}  // namespace media_compression::visual_planes
