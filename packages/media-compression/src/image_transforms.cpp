/*
 * Turns, scales and flattens 8-bit raster images, each time into a new image that leaves the
 * source untouched. orientedImage and nearestScaledImage copy whole pixels, so no new colours
 * appear, while areaScaledImage averages the source pixels under each target pixel and opaqueImage
 * blends onto white. Turning and scaling walk the target and look up the source, so no target
 * pixel is left out.
 */
#include "media_compression/image_transforms.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace media_compression {

RasterImage orientedImage(const RasterImage& image, int orientation) {
    // 1 is upright already, and values outside 1...8 are treated like it.
    if (orientation < 2 || orientation > 8) return image;
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    const std::size_t c = image.channels;
    // 5 to 8 include a quarter turn, so width and height change places.
    const bool swapsSides = orientation >= 5;
    RasterImage out = RasterImage::blank(swapsSides ? h : w, swapsSides ? w : h, c);
    for (std::size_t y = 0; y < out.height; ++y) {
        std::uint8_t* target = out.row(y);
        for (std::size_t x = 0; x < out.width; ++x, target += c) {
            std::size_t sx = x;
            std::size_t sy = y;
            // The cases map a target position back to its source. For 6, a clockwise quarter turn,
            // of a 4 x 3 image, target (0, 0) reads source (0, 2), the bottom left corner.
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            std::memcpy(target, image.row(sy) + sx * c, c);
        }
    }
    return out;
}

namespace {
// The source span [first, last) that target index i of n covers: never
// empty, so that a target side larger than the source's repeats pixels.
struct Span {
    std::size_t first;
    std::size_t last;
};

std::vector<Span> spans(std::size_t source, std::size_t target) {
    std::vector<Span> result(target);
    for (std::size_t i = 0; i < target; ++i) {
        // Five pixels onto two give [0, 2) and [2, 5), without gap or overlap. Two onto four give
        // [0, 1) twice, then [1, 2) twice.
        const std::size_t first = i * source / target;
        result[i] = {first, std::max((i + 1) * source / target, first + 1)};
    }
    return result;
}
}  // namespace

RasterImage areaScaledImage(const RasterImage& image, std::size_t width, std::size_t height) {
    const std::size_t c = image.channels;
    RasterImage out = RasterImage::blank(width, height, c);
    const auto columns = spans(image.width, width);
    const auto rows = spans(image.height, height);
    // Without alpha this is c, an index no channel has, so alpha < c tells the two cases apart.
    const std::size_t alpha = image.hasAlpha() ? c - 1 : c;
    std::vector<std::uint64_t> sums(c);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* target = out.row(y);
        for (std::size_t x = 0; x < width; ++x, target += c) {
            std::fill(sums.begin(), sums.end(), 0);
            std::uint64_t count = 0;
            for (std::size_t sy = rows[y].first; sy < rows[y].last; ++sy) {
                const std::uint8_t* source = image.row(sy) + columns[x].first * c;
                for (std::size_t sx = columns[x].first; sx < columns[x].last; ++sx, source += c) {
                    // Colour weighted by alpha, so that transparent pixels
                    // lend no colour to their neighbours.
                    const std::uint64_t weight = alpha < c ? source[alpha] : 1;
                    for (std::size_t k = 0; k < c; ++k) sums[k] += k == alpha ? source[k] : source[k] * weight;
                    ++count;
                }
            }
            // Colour is divided by the summed alpha. Red 200 at alpha 255 beside red 0 at alpha 0
            // gives (51000 + 127) / 255 = 200, while alpha itself averages to (255 + 1) / 2 = 128.
            const std::uint64_t weightSum = alpha < c ? sums[alpha] : count;
            for (std::size_t k = 0; k < c; ++k) {
                // Stays 0 for colour under wholly transparent pixels, where the divisor would be
                // 0.
                std::uint64_t value = 0;
                if (k == alpha) value = (sums[k] + count / 2) / count;
                else if (weightSum > 0) value = (sums[k] + weightSum / 2) / weightSum;
                target[k] = static_cast<std::uint8_t>(value);
            }
        }
    }
    return out;
}

RasterImage nearestScaledImage(const RasterImage& image, std::size_t width, std::size_t height) {
    const std::size_t c = image.channels;
    RasterImage out = RasterImage::blank(width, height, c);
    std::vector<std::size_t> columns(width);
    // Samples at pixel centres: ten columns onto four pick 1, 3, 6 and 8. Worked out once, as the
    // rows share the same columns.
    for (std::size_t x = 0; x < width; ++x) columns[x] = std::min((2 * x + 1) * image.width / (2 * width), image.width - 1);
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t sy = std::min((2 * y + 1) * image.height / (2 * height), image.height - 1);
        const std::uint8_t* source = image.row(sy);
        std::uint8_t* target = out.row(y);
        for (std::size_t x = 0; x < width; ++x, target += c) std::memcpy(target, source + columns[x] * c, c);
    }
    return out;
}

RasterImage opaqueImage(const RasterImage& image) {
    if (!image.hasAlpha()) return image;
    const std::size_t colours = image.channels - 1;
    RasterImage out = RasterImage::blank(image.width, image.height, colours);
    const std::size_t count = image.width * image.height;
    // Both buffers are walked as one run of pixels, which holds only while rows have no padding.
    const std::uint8_t* source = image.pixels.data();
    std::uint8_t* target = out.pixels.data();
    for (std::size_t i = 0; i < count; ++i, source += image.channels, target += colours) {
        const unsigned a = source[colours];
        // White shows through by 255 - a, and the 127 rounds: source 0 at alpha 128 gives (255 *
        // 127 + 127) / 255 = 127, and alpha 0 gives 255.
        for (std::size_t k = 0; k < colours; ++k)
            target[k] = static_cast<std::uint8_t>((source[k] * a + 255u * (255u - a) + 127u) / 255u);
    }
    return out;
}

}  // namespace media_compression
