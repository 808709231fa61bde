#pragma once
// JPEG decoding over libjpeg-turbo into 8-bit gray or RGB pixels. CMYK and
// YCCK files are converted to RGB (Adobe's inverted CMYK recognised by its
// APP14 marker); nothing else of colour management is applied.
#include <cstddef>
#include <optional>

#include "media_compression/raster_image.hpp"

namespace media_compression {

// Decodes the JPEG at the start of the open file. minimumLongerSide > 0 lets
// the decoder shrink by DCT scaling (1/8 steps) as far as the longer side
// stays at least that long; 0 decodes at full size. Absent on any failure of
// the file or of libjpeg (which refuses sides over 65,500 pixels), and when
// the pixels or libjpeg's own buffers would exceed kDecodedPixelBudget: the
// frame header is checked before anything of that size is allocated. A
// progressive file of more than 500 scans is refused as well.
std::optional<RasterImage> decodeJPEG(int fd, std::size_t minimumLongerSide = 0);

}  // namespace media_compression
