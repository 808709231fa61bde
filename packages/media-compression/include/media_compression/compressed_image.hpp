#pragma once
// One re-encoded image, in memory; the re-encoder writes no file.
#include <cstdint>
#include <string>

#include "media_compression/image_output_format.hpp"

namespace media_compression {

struct CompressedImage {
    std::string data;
    // Pixels of the image that was encoded.
    std::int64_t width = 0;
    std::int64_t height = 0;
    OutputFormat outputFormat = OutputFormat::original;
    // The written type's own extension ("jpeg", "png").
    std::string outputFileExtension;
};

}  // namespace media_compression
