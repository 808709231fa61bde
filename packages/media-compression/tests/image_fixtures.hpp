#pragma once
// Image files for the re-encoder's tests, made here byte by byte: JPEGs by
// the engine's own encoder with segments added or frame sizes changed, PNGs
// chunk by chunk over zlib, and the measure of a process's peak memory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "media_compression/jpeg_decoder.hpp"
#include "media_compression/jpeg_encoder.hpp"
#include "media_compression/png_decoder.hpp"
#include "media_compression/png_encoder.hpp"
#include "media_compression/raster_image.hpp"
#include "support/unique_fd.hpp"

namespace media_compression::testing {

// Each pixel's channels from a function of (x, y, channel).
template <typename Pattern>
RasterImage patternImage(std::size_t width, std::size_t height, std::size_t channels, Pattern pattern) {
    RasterImage image = RasterImage::blank(width, height, channels);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < channels; ++c)
                image.row(y)[x * channels + c] = static_cast<std::uint8_t>(pattern(x, y, c));
    return image;
}

inline std::string bigEndian16(std::size_t value) {
    return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}
inline std::string bigEndian32(std::size_t value) {
    return bigEndian16((value >> 16) & 0xFFFF) + bigEndian16(value & 0xFFFF);
}

inline std::string jpegBytes(const RasterImage& image, double quality = 0.9) {
    auto bytes = encodeJPEG(image, quality);
    if (!bytes) throw std::runtime_error("JPEG fixture not encoded");
    return *bytes;
}

inline std::string pngBytes(const RasterImage& image) {
    auto bytes = encodePNG(image);
    if (!bytes) throw std::runtime_error("PNG fixture not encoded");
    return *bytes;
}

// A marker segment (marker, length, payload).
inline std::string jpegSegment(unsigned marker, const std::string& payload) {
    return std::string{'\xFF', static_cast<char>(marker)} + bigEndian16(payload.size() + 2) + payload;
}

// The segments inserted right after SOI.
inline std::string withSegmentsAfterStart(const std::string& jpeg, const std::string& segments) {
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// An APP1 Exif segment whose IFD0 holds the orientation tag alone, in
// Motorola (big-endian) or Intel (little-endian) byte order.
inline std::string exifOrientationSegment(int orientation, bool littleEndian) {
    const auto u16 = [&](unsigned v) {
        std::string be = bigEndian16(v);
        return littleEndian ? std::string{be[1], be[0]} : be;
    };
    const auto u32 = [&](unsigned v) { return littleEndian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
    std::string tiff = littleEndian ? "II" : "MM";
    tiff += u16(42) + u32(8);
    tiff += u16(1);                                                          // one entry
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(static_cast<unsigned>(orientation)) + u16(0);  // SHORT
    tiff += u32(0);                                                          // no next IFD
    return jpegSegment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// The JPEG with its frame header declaring another size; the scan data
// stays that of the small image.
inline std::string withFrameSize(std::string jpeg, std::size_t width, std::size_t height) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg.replace(at + 5, 2, bigEndian16(height));
            jpeg.replace(at + 7, 2, bigEndian16(width));
            return jpeg;
        }
        at += 2 + length;
    }
    throw std::runtime_error("no frame header");
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    std::string typed = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return bigEndian32(data.size()) + typed + bigEndian32(crc);
}

inline std::string pngHeader(std::size_t width, std::size_t height, int colorType) {
    std::string ihdr = bigEndian32(width) + bigEndian32(height);
    ihdr += {'\x08', static_cast<char>(colorType), '\0', '\0', '\0'};
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr);
}

// A complete PNG of 8-bit zero pixels: rows of filter byte 0 and zeros,
// deflated as a stream, so that even a very large one is small on disk.
inline std::string zeroPNG(std::size_t width, std::size_t height, int colorType, std::size_t channels) {
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    std::vector<unsigned char> row(1 + width * channels, 0);
    std::string compressed;
    std::vector<unsigned char> out(1 << 16);
    for (std::size_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = row.data();
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return pngHeader(width, height, colorType) + pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

inline std::optional<RasterImage> decodedFile(const std::string& path) {
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY));
    unsigned char magic[2] = {};
    if (!fd || ::pread(fd.get(), magic, 2, 0) != 2) return std::nullopt;
    return magic[0] == 0xFF ? decodeJPEG(fd.get()) : decodePNG(fd.get());
}

inline std::optional<RasterImage> decodedBytes(const std::string& bytes, const std::string& scratchPath) {
    std::ofstream(scratchPath, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return decodedFile(scratchPath);
}

// The process's peak resident size is reset, so that what follows is
// measured alone; peakResidentKiB() reads it back.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
inline long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace media_compression::testing
