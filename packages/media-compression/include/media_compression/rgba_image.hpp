#pragma once
// A rendered page or any other picture the page checks compare: 8-bit RGBA
// with premultiplied alpha, rows top to bottom, `rowStride` bytes apart. The
// colour-space tag says whether the bytes are sRGB; nothing converts between
// spaces, a tag other than sRGB only keeps the exact comparison away.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace media_compression {

enum class RgbaColorSpace { sRGB, other };

struct RgbaImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t rowStride = 0;
    RgbaColorSpace colorSpace = RgbaColorSpace::sRGB;
    std::vector<std::uint8_t> bytes;

    // Opaque white of the given size, rows without padding.
    static RgbaImage white(std::size_t width, std::size_t height, RgbaColorSpace colorSpace = RgbaColorSpace::sRGB);

    std::uint8_t* pixel(std::size_t x, std::size_t y) noexcept { return bytes.data() + y * rowStride + x * 4; }
    const std::uint8_t* pixel(std::size_t x, std::size_t y) const noexcept {
        return bytes.data() + y * rowStride + x * 4;
    }
    // Whether the bytes hold every row the size and stride promise.
    bool hasStorage() const noexcept;
};

}  // namespace media_compression
