#include "media_compression/pdf_visual_planes.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "support/error.hpp"

namespace media_compression::visual_planes {
namespace {

void poll(const PDFCompressionCancellationContext& cancellation) {
    if (cancellation.isCancelled()) throw support::CancellationError();
}

// One component of a premultiplied pixel over opaque white, as overWhite
// computes it; written branch-free so that the row loops vectorise.
inline unsigned onWhite(unsigned value, unsigned alpha) noexcept {
    const unsigned composited = value + 255u - alpha;
    return composited < 255u ? composited : 255u;
}

void luminanceRow(const std::uint8_t* rgba, std::size_t width, std::uint8_t* out) noexcept {
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = rgba + 4 * x;
        const unsigned alpha = pixel[3];
        const unsigned red = onWhite(pixel[0], alpha);
        const unsigned green = onWhite(pixel[1], alpha);
        const unsigned blue = onWhite(pixel[2], alpha);
        out[x] = static_cast<std::uint8_t>((77u * red + 150u * green + 29u * blue + 128u) >> 8);
    }
}

void chromaRow(const std::uint8_t* rgba, std::size_t width, std::uint8_t* out) noexcept {
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = rgba + 4 * x;
        const unsigned alpha = pixel[3];
        const int red = static_cast<int>(onWhite(pixel[0], alpha));
        const int green = static_cast<int>(onWhite(pixel[1], alpha));
        const int blue = static_cast<int>(onWhite(pixel[2], alpha));
        out[2 * x] = static_cast<std::uint8_t>((blue - green) / 2 + 128);
        out[2 * x + 1] = static_cast<std::uint8_t>((red - green) / 2 + 128);
    }
}

// Whether every pixel (of entryBytes bytes) of a row equals the first: the
// row equals itself moved by one entry. Blank paper makes most rows of a
// page so, and their planes are then filled instead of computed.
bool uniformRow(const std::uint8_t* row, std::size_t entryBytes, std::size_t width) noexcept {
    return width == 0 || std::memcmp(row, row + entryBytes, entryBytes * (width - 1)) == 0;
}

// A uniform row is worked out for its first pixel, and that filled in.
void luminanceOf(const std::uint8_t* row, std::size_t width, bool uniform, std::uint8_t* out) noexcept {
    if (!uniform) return luminanceRow(row, width, out);
    luminanceRow(row, 1, out);
    std::fill(out, out + width, out[0]);
}

void chromaOf(const std::uint8_t* row, std::size_t width, bool uniform, std::uint8_t* out) noexcept {
    if (!uniform) return chromaRow(row, width, out);
    chromaRow(row, 1, out);
    for (std::size_t x = 1; x < width; ++x) std::copy_n(out, 2, out + 2 * x);
}

std::vector<bool> uniformRows(const std::vector<std::uint8_t>& plane, std::size_t width, std::size_t height) {
    std::vector<bool> uniform(height);
    for (std::size_t y = 0; y < height; ++y) uniform[y] = uniformRow(plane.data() + y * width, 1, width);
    return uniform;
}

// Chroma polls before every pixel whose index is a multiple of 4,096; a
// row polls for those it holds before it is worked through.
void pollChromaRow(std::size_t firstIndex, std::size_t width, const PDFCompressionCancellationContext& cancellation) {
    constexpr std::size_t kPeriod = 4'096;
    for (std::size_t index = (firstIndex + kPeriod - 1) / kPeriod * kPeriod; index < firstIndex + width;
         index += kPeriod)
        poll(cancellation);
}

}  // namespace

std::vector<std::uint8_t> luminance(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation) {
    // Each row is made in a small buffer and appended, so that the plane's
    // bytes are written once rather than cleared first.
    std::vector<std::uint8_t> plane;
    plane.reserve(image.width * image.height);
    std::vector<std::uint8_t> out(image.width);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixel(0, y);
        luminanceOf(row, image.width, uniformRow(row, 4, image.width), out.data());
        plane.insert(plane.end(), out.begin(), out.end());
    }
    poll(cancellation);
    return plane;
}

std::vector<std::uint8_t> chroma(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation) {
    std::vector<std::uint8_t> plane;
    plane.reserve(image.width * image.height * 2);
    std::vector<std::uint8_t> out(image.width * 2);
    for (std::size_t y = 0; y < image.height; ++y) {
        pollChromaRow(y * image.width, image.width, cancellation);
        const std::uint8_t* row = image.pixel(0, y);
        chromaOf(row, image.width, uniformRow(row, 4, image.width), out.data());
        plane.insert(plane.end(), out.begin(), out.end());
    }
    return plane;
}

DrawnPlanes luminanceAndChroma(const RgbaImage& image, const PDFCompressionCancellationContext& cancellation) {
    DrawnPlanes planes;
    planes.luminance.reserve(image.width * image.height);
    planes.chroma.reserve(image.width * image.height * 2);
    std::vector<std::uint8_t> gray(image.width);
    std::vector<std::uint8_t> colour(image.width * 2);
    for (std::size_t y = 0; y < image.height; ++y) {
        pollChromaRow(y * image.width, image.width, cancellation);
        const std::uint8_t* row = image.pixel(0, y);
        const bool uniform = uniformRow(row, 4, image.width);
        luminanceOf(row, image.width, uniform, gray.data());
        chromaOf(row, image.width, uniform, colour.data());
        planes.luminance.insert(planes.luminance.end(), gray.begin(), gray.end());
        planes.chroma.insert(planes.chroma.end(), colour.begin(), colour.end());
    }
    poll(cancellation);
    return planes;
}

std::vector<std::uint8_t> tentBlur(const std::vector<std::uint8_t>& plane, std::size_t width, std::size_t height,
                                   const PDFCompressionCancellationContext& cancellation) {
    if (width <= 2 || height <= 2) return plane;
    // The horizontal pass is kept for the three rows the vertical pass
    // reads, and the result is appended row by row, so that no whole-plane
    // copy is made.
    std::array<std::vector<std::uint8_t>, 3> across;
    std::array<bool, 3> uniform{};
    const auto acrossRow = [&](std::size_t y) {
        poll(cancellation);
        const std::uint8_t* in = plane.data() + y * width;
        std::vector<std::uint8_t>& out = across[y % 3];
        out.assign(in, in + width);
        // A uniform row blurs to itself.
        uniform[y % 3] = uniformRow(in, 1, width);
        if (uniform[y % 3]) return;
        for (std::size_t x = 1; x + 1 < width; ++x)
            out[x] = static_cast<std::uint8_t>((unsigned{in[x - 1]} + 2u * in[x] + in[x + 1]) >> 2);
        uniform[y % 3] = uniformRow(out.data(), 1, width);
    };
    std::vector<std::uint8_t> result;
    result.reserve(plane.size());
    result.insert(result.end(), plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(width));
    acrossRow(0);
    acrossRow(1);
    std::vector<std::uint8_t> out(width);
    for (std::size_t y = 1; y + 1 < height; ++y) {
        acrossRow(y + 1);
        poll(cancellation);
        const std::uint8_t* above = across[(y - 1) % 3].data();
        const std::uint8_t* here = across[y % 3].data();
        const std::uint8_t* below = across[(y + 1) % 3].data();
        if (above[0] == here[0] && here[0] == below[0] && uniform[(y - 1) % 3] && uniform[y % 3] &&
            uniform[(y + 1) % 3]) {
            std::fill(out.begin(), out.end(), here[0]);
        } else {
            for (std::size_t x = 0; x < width; ++x)
                out[x] = static_cast<std::uint8_t>((unsigned{above[x]} + 2u * here[x] + below[x]) >> 2);
        }
        result.insert(result.end(), out.begin(), out.end());
    }
    result.insert(result.end(), plane.end() - static_cast<std::ptrdiff_t>(width), plane.end());
    return result;
}

std::vector<std::uint16_t> sobelMagnitude(const std::vector<std::uint8_t>& plane, std::size_t width,
                                          std::size_t height, const PDFCompressionCancellationContext& cancellation) {
    std::vector<std::uint16_t> result(plane.size(), 0);
    if (width < 3 || height < 3) return result;
    const std::vector<bool> uniform = uniformRows(plane, width, height);
    for (std::size_t y = 1; y + 1 < height; ++y) {
        poll(cancellation);
        const std::uint8_t* above = plane.data() + (y - 1) * width;
        const std::uint8_t* here = above + width;
        const std::uint8_t* below = here + width;
        std::uint16_t* out = result.data() + y * width;
        // Three uniform rows have no gradient across and 4 x (below - above)
        // down, on every interior column.
        if (uniform[y - 1] && uniform[y] && uniform[y + 1]) {
            std::fill_n(out + 1, width - 2, static_cast<std::uint16_t>(4 * std::abs(int{below[0]} - int{above[0]})));
            continue;
        }
        for (std::size_t x = 1; x + 1 < width; ++x) {
            const int gx = (above[x + 1] + 2 * here[x + 1] + below[x + 1]) - (above[x - 1] + 2 * here[x - 1] + below[x - 1]);
            const int gy = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
            out[x] = static_cast<std::uint16_t>(std::abs(gx) + std::abs(gy));
        }
    }
    return result;
}

}  // namespace media_compression::visual_planes
