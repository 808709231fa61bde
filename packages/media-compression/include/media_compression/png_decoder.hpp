#pragma once
// PNG decoding over libpng into 8-bit pixels: palettes and low bit depths
// expanded, 16 bits reduced, transparency kept as alpha. Gamma and colour
// profiles are not applied.
#include <optional>

#include "media_compression/raster_image.hpp"

namespace media_compression {

// Decodes the PNG at the start of the open file. Absent on any failure of
// the file or of libpng, whose own limits stay as they are (1,000,000 pixels
// per side, 8 MB per ancillary chunk), and when the pixels would exceed
// kDecodedPixelBudget, checked from the header before they are allocated.
std::optional<RasterImage> decodePNG(int fd);

}  // namespace media_compression
