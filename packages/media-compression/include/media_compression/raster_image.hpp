#pragma once
// Decoded pixels in memory: 8 bits per channel, rows top to bottom without
// padding, channels interleaved. 1 = gray, 2 = gray and alpha, 3 = RGB,
// 4 = RGBA; alpha is straight (not premultiplied), colour is taken as sRGB.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace media_compression {

struct RasterImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    std::vector<std::uint8_t> pixels;

    // Zero-filled pixels of the given size; throws std::bad_alloc.
    static RasterImage blank(std::size_t width, std::size_t height, std::size_t channels);

    bool hasAlpha() const noexcept { return channels == 2 || channels == 4; }
    std::size_t rowBytes() const noexcept { return width * channels; }
    std::uint8_t* row(std::size_t y) noexcept { return pixels.data() + y * rowBytes(); }
    const std::uint8_t* row(std::size_t y) const noexcept { return pixels.data() + y * rowBytes(); }
};

// The most bytes of decoded pixels any image decoder may allocate for one
// image, checked from the file's header before the pixels are allocated:
// 256 MiB, the page rasteriser's budget. The decoders' own limits (libpng's
// 1,000,000 pixels per side) let far larger images through.
inline constexpr std::size_t kDecodedPixelBudget = 268'435'456;

// Whether width x height x channels bytes stay within the budget (no
// overflow on the way).
bool fitsDecodedPixelBudget(std::size_t width, std::size_t height, std::size_t channels);

}  // namespace media_compression
