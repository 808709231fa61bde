#pragma once
// JPEG files written by libjpeg-turbo with chosen settings, the marker
// segments of such a file, and the byte-level edits the header reader's
// tests make to them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "media_compression/pdf_jpeg_evidence.hpp"
#include "memory_jpeg.hpp"

namespace media_compression::testing {

struct JPEGRecipe {
    JDIMENSION width = 24;
    JDIMENSION height = 16;
    int components = 1;  // 1: grey; 3: Y/Cb/Cr with 4:2:0 chroma on table 1
    int quality = 75;
    bool forceBaseline = true;
    bool simpleProgression = false;
    std::vector<jpeg_scan_info> scans{};  // a script of our own when not empty
    unsigned restartInterval = 0;       // in MCUs
};

// A busy texture, so that the entropy-coded data holds 0xFF bytes.
inline std::string jpegFile(const JPEGRecipe& recipe) {
    MemoryJPEG jpeg;
    jpeg_compress_struct& info = jpeg.info;
    info.image_width = recipe.width;
    info.image_height = recipe.height;
    info.input_components = recipe.components;
    info.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, recipe.quality, recipe.forceBaseline ? TRUE : FALSE);
    if (recipe.simpleProgression) jpeg_simple_progression(&info);
    if (!recipe.scans.empty()) {
        info.scan_info = recipe.scans.data();
        info.num_scans = static_cast<int>(recipe.scans.size());
    }
    info.restart_interval = recipe.restartInterval;
    const auto components = static_cast<JDIMENSION>(recipe.components);
    return jpeg.compressedRows([&](unsigned char* row, JDIMENSION y) {
        for (JDIMENSION x = 0; x < recipe.width; ++x)
            for (JDIMENSION c = 0; c < components; ++c)
                row[x * components + c] = static_cast<unsigned char>((x * 37 + y * 91 + c * 53) ^ (x * y * 7));
    });
}

// One marker segment: [begin, end) from its 0xFF; a scan's end includes
// its entropy-coded data.
struct JPEGSegment {
    std::uint8_t marker = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t payload() const { return begin + 4; }
};

inline std::uint8_t byteAt(const std::string& bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes.at(at)); }

// The segments of a well-formed file, EOI last.
inline std::vector<JPEGSegment> jpegSegments(const std::string& jpeg) {
    std::vector<JPEGSegment> segments;
    std::size_t at = 2;
    while (at + 1 < jpeg.size()) {
        if (byteAt(jpeg, at) != 0xFF) throw std::runtime_error("not at a marker");
        const std::uint8_t marker = byteAt(jpeg, at + 1);
        if (marker == 0xD9) {
            segments.push_back({marker, at, at + 2});
            return segments;
        }
        std::size_t end = at + 2 + ((std::size_t{byteAt(jpeg, at + 2)} << 8) | byteAt(jpeg, at + 3));
        if (marker == 0xDA) {
            while (!(byteAt(jpeg, end) == 0xFF && byteAt(jpeg, end + 1) != 0x00 &&
                     (byteAt(jpeg, end + 1) < 0xD0 || byteAt(jpeg, end + 1) > 0xD7)))
                ++end;
        }
        segments.push_back({marker, at, end});
        at = end;
    }
    throw std::runtime_error("no end marker");
}

inline std::vector<JPEGSegment> segmentsWithMarker(const std::string& jpeg, std::uint8_t marker) {
    std::vector<JPEGSegment> found;
    for (const auto& segment : jpegSegments(jpeg))
        if (segment.marker == marker) found.push_back(segment);
    return found;
}

inline std::string markerSegment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
           payload;
}

inline std::string insertedAt(std::string jpeg, std::size_t at, const std::string& bytes) {
    return jpeg.insert(at, bytes);
}

inline std::string withByte(std::string jpeg, std::size_t at, std::uint8_t value) {
    jpeg.at(at) = static_cast<char>(value);
    return jpeg;
}

// The reader over an exactly sized heap copy, so that a read past the end
// is a fault the address sanitizer reports.
inline std::optional<PDFJPEGHeader> readJPEG(const std::string& jpeg) {
    const std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    return PDFJPEGHeader::read(bytes);
}

}  // namespace media_compression::testing
