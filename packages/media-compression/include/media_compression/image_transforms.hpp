#pragma once
// Pixel operations of the image re-encoder. Each returns a new image and
// throws std::bad_alloc when its pixels cannot be had.
#include <cstddef>

#include "media_compression/raster_image.hpp"

namespace media_compression {

// The image as an EXIF orientation (1...8) says it is to be shown: 2 flips
// left-right, 3 turns by 180 degrees, 4 flips top-bottom, 5 transposes, 6
// turns clockwise, 7 transposes across the other diagonal, 8 turns
// counter-clockwise. Any other value leaves it as it is.
RasterImage orientedImage(const RasterImage& image, int orientation);

// Scaled down by averaging the source pixels each target pixel covers
// (alpha-weighted where there is alpha); a target side larger than the
// source's repeats pixels.
RasterImage areaScaledImage(const RasterImage& image, std::size_t width, std::size_t height);

// Scaled by taking the source pixel nearest to each target pixel's centre:
// no interpolation at all.
RasterImage nearestScaledImage(const RasterImage& image, std::size_t width, std::size_t height);

// Alpha dropped by compositing onto white, for formats without alpha.
RasterImage opaqueImage(const RasterImage& image);

}  // namespace media_compression
