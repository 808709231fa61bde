#pragma once
// The engine's answer to "how large is this PDF".
#include <cstdint>

namespace media_compression {

struct PDFInfo {
    // As the file system reports it; 0 when it does not.
    std::int64_t sizeBytes = 0;
    std::int64_t pageCount = 0;

    friend bool operator==(const PDFInfo&, const PDFInfo&) = default;
};

}  // namespace media_compression
