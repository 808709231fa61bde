/*
 * Allocates zero-filled pixel buffers and checks dimensions against the decoding budget.
 */
#include "media_compression/raster_image.hpp"

namespace media_compression {

RasterImage RasterImage::blank(std::size_t width, std::size_t height, std::size_t channels) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(width * height * channels, 0);
    return image;
}

bool fitsDecodedPixelBudget(std::size_t width, std::size_t height, std::size_t channels) {
    if (width == 0 || height == 0 || channels == 0) return false;
    // Division avoids an overflowing product: a budget of 100 with 3 channels and width 10 gives
    // 33, then 3, so height 4 is refused.
    std::size_t bytes = kDecodedPixelBudget;
    bytes /= channels;
    bytes /= width;
    return height <= bytes;
}

}  // namespace media_compression
