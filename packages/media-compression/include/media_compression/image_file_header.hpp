#pragma once
// What an image file's header tells before any decoder runs: its type by
// the magic number, its stored pixel size and its EXIF orientation. Read
// with pread from an open descriptor; the decoders check their own header
// again, so nothing here is trusted to bound an allocation.
#include <cstddef>
#include <optional>
#include <string_view>

namespace media_compression {

struct ImageFileHeader {
    // kJPEGImageType or kPNGImageType.
    std::string_view type;
    // As stored; absent when the header does not tell it.
    std::optional<std::size_t> width;
    std::optional<std::size_t> height;
    // EXIF orientation 1...8 of a JPEG; 1 when absent or invalid.
    int orientation = 1;
};

// The JPEG segments walked before the frame header; a file whose frame
// comes later reports no pixel size.
inline constexpr std::size_t kJPEGHeaderSegmentLimit = 4096;

// Absent when the file is neither JPEG (FF D8 FF) nor PNG (its eight-byte
// signature) or cannot be read.
std::optional<ImageFileHeader> readImageFileHeader(int fd);

}  // namespace media_compression
