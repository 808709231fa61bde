#pragma once
// What the image re-encoder tells of one image file.
#include <cstdint>
#include <string>

namespace media_compression {

struct ImageInfo {
    // The file's size; 0 when it cannot be read.
    std::int64_t sizeBytes = 0;
    // Pixels as stored (EXIF orientation not applied); 0 when unknown.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // "JPEG", "PNG".
    std::string formatName;

    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};

}  // namespace media_compression
