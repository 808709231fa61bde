#pragma once
// PNG encoding over libpng, in memory.
#include <optional>
#include <string>

#include "media_compression/raster_image.hpp"

namespace media_compression {

// 8-bit gray, gray and alpha, RGB or RGBA pixels; absent for an empty image
// or a failure of libpng.
std::optional<std::string> encodePNG(const RasterImage& image);

}  // namespace media_compression
