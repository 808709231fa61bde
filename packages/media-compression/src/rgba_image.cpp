/*
 * Creates opaque white four-byte-per-pixel images and checks that a buffer covers its stated
 * layout.
 */
#include "media_compression/rgba_image.hpp"

namespace media_compression {

RgbaImage RgbaImage::white(std::size_t width, std::size_t height, RgbaColorSpace colorSpace) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.rowStride = width * 4;
    image.colorSpace = colorSpace;
    image.bytes.assign(image.rowStride * height, 255);
    return image;
}

bool RgbaImage::hasStorage() const noexcept {
    if (width == 0 || height == 0) return false;
    if (rowStride / 4 < width) return false;
    std::size_t needed = 0;
    if (__builtin_mul_overflow(rowStride, height - 1, &needed)) return false;
    // The last row needs no padding: width 2, height 3 and stride 12 need 24 + 8 = 32 bytes.
    if (__builtin_add_overflow(needed, width * 4, &needed)) return false;
    return bytes.size() >= needed;
}

}  // namespace media_compression
