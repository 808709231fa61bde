#pragma once
// What a caller asks of one compression. The engine reads the mode and the
// savings rule; the suffix is only for the caller's own naming of a copy,
// the engine names its outputs itself.
#include <string>

#include "media_compression/pdf_compression_mode.hpp"

namespace media_compression {

struct PDFCompressionSettings {
    PDFCompressionMode mode = PDFCompressionMode::automatic;
    // Publish a candidate only when it saves enough; otherwise the source's
    // own bytes are published.
    bool keepSmaller = true;
    std::string fileSuffix;

    friend bool operator==(const PDFCompressionSettings&, const PDFCompressionSettings&) = default;
};

}  // namespace media_compression
