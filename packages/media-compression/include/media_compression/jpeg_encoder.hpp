#pragma once
// JPEG encoding over libjpeg-turbo, in memory: the one JPEG encoder of the
// engine (baseline, 4:2:0, optimised Huffman tables).
#include <optional>
#include <string>

#include "media_compression/raster_image.hpp"

namespace media_compression {

// libjpeg's quality scale for a lossy quality 0...1: round(q x 100), kept
// within 1...100. The one place where a lossy quality becomes libjpeg's.
int libjpegQuality(double lossyQuality);

// Gray (1 channel) or RGB (3 channels) pixels; absent for other layouts, an
// empty image or a failure of libjpeg.
std::optional<std::string> encodeJPEG(const RasterImage& image, double lossyQuality);

}  // namespace media_compression
