/*
 * Tells from the first bytes whether an open file is a JPEG or a PNG and reads its size, and for
 * JPEG its EXIF orientation, without decoding pixels. A JPEG is walked segment by segment until a
 * frame header, the scan data or the segment limit; a PNG needs one read of its first chunk. Reads
 * give their own offset, so the descriptor's position stays where it was. A recognised file whose
 * header breaks off still gives a result, only without a size.
 */
#include "media_compression/image_file_header.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "media_compression/image_types.hpp"

namespace media_compression {

namespace {

// Reads exactly size bytes at offset; false at the end of the file or on
// an error.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        // pread may be interrupted or deliver less than asked: the first is retried, the second
        // goes on with the rest.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        const auto count = static_cast<std::size_t>(got);
        bytes += count;
        size -= count;
        offset += count;
    }
    return true;
}

std::uint32_t bigEndian16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The orientation tag of IFD0 in an APP1 "Exif" payload (after the six
// bytes "Exif\0\0"): 1...8, or 1 when it is absent or out of range.
int exifOrientation(const unsigned char* tiff, std::size_t size) {
    if (size < 8) return 1;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? (std::uint32_t{tiff[at + 1]} << 8) | tiff[at] : bigEndian16(tiff + at);
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? (std::uint32_t{tiff[at + 3]} << 24) | (std::uint32_t{tiff[at + 2]} << 16) |
                            (std::uint32_t{tiff[at + 1]} << 8) | tiff[at]
                      : bigEndian32(tiff + at);
    };
    if (u16(2) != 42) return 1;
    const std::size_t ifd = u32(4);
    // The offset counts from the start of the TIFF header. Comparing before subtracting keeps size
    // - ifd from wrapping.
    if (ifd > size || size - ifd < 2) return 1;
    const std::size_t entries = u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, the second
        // starts at 8 + 2 + 12 = 22.
        const std::size_t entry = ifd + 2 + i * 12;
        if (entry > size || size - entry < 12) return 1;
        // SHORT, at least one value, held in the entry itself.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3 && u32(entry + 4) >= 1) {
            // A SHORT sits in the first two bytes of the four-byte value field in either byte
            // order.
            const auto value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// The start-of-frame codes; C4, C8 and CC lie in their range but mark Huffman tables, a reserved
// extension and arithmetic conditioning.
bool isFrameMarker(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

ImageFileHeader readJPEGHeader(int fd) {
    ImageFileHeader header{kJPEGImageType, std::nullopt, std::nullopt, 1};
    std::uint64_t offset = 2;
    for (std::size_t segment = 0; segment < kJPEGHeaderSegmentLimit; ++segment) {
        unsigned char byte = 0;
        if (!readAt(fd, offset, &byte, 1) || byte != 0xFF) return header;
        // Fill bytes: any number of FF before the marker code.
        unsigned marker = 0xFF;
        while (marker == 0xFF) {
            if (!readAt(fd, ++offset, &byte, 1)) return header;
            marker = byte;
        }
        // Now at the length bytes: with FF at 2 and the code at 3, offset is 4.
        ++offset;
        // Markers that stand alone, with no length to skip by.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        // At the end of the image or the start of a scan the walk is over, as compressed data
        // cannot be stepped over by length.
        if (marker == 0xD9 || marker == 0xDA) return header;
        unsigned char lengthBytes[2];
        if (!readAt(fd, offset, lengthBytes, 2)) return header;
        const std::size_t length = bigEndian16(lengthBytes);
        // The length counts its own two bytes; a smaller one is malformed and could leave the walk
        // in place.
        if (length < 2) return header;
        if (isFrameMarker(marker)) {
            unsigned char frame[5];
            if (!readAt(fd, offset + 2, frame, 5)) return header;
            const std::size_t height = bigEndian16(frame + 1);
            // A height of 0 is given later by a DNL segment.
            if (height > 0) {
                header.height = height;
                header.width = bigEndian16(frame + 3);
            }
            return header;
        }
        // Two length bytes, six for the identifier and eight for the TIFF header are the least
        // worth reading. The 16-bit length keeps the payload below 64 KiB.
        if (marker == 0xE1 && length >= 2 + 6 + 8) {
            std::string payload(length - 2, '\0');
            if (readAt(fd, offset + 2, payload.data(), payload.size()) &&
                payload.compare(0, 6, std::string_view("Exif\0\0", 6)) == 0 && header.orientation == 1) {
                // Reached only while the orientation is still 1, so the first payload that gives
                // another value wins.
                header.orientation = exifOrientation(reinterpret_cast<const unsigned char*>(payload.data()) + 6,
                                                     payload.size() - 6);
            }
        }
        offset += length;
    }
    return header;
}

ImageFileHeader readPNGHeader(int fd) {
    ImageFileHeader header{kPNGImageType, std::nullopt, std::nullopt, 1};
    unsigned char chunk[16];
    // IHDR comes first: length, "IHDR", width, height.
    if (readAt(fd, 8, chunk, sizeof chunk) && std::memcmp(chunk + 4, "IHDR", 4) == 0) {
        header.width = bigEndian32(chunk + 8);
        header.height = bigEndian32(chunk + 12);
    }
    return header;
}

}  // namespace

std::optional<ImageFileHeader> readImageFileHeader(int fd) {
    unsigned char magic[8];
    if (readAt(fd, 0, magic, 3) && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return readJPEGHeader(fd);
    constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (readAt(fd, 0, magic, 8) && std::memcmp(magic, kPNGSignature, 8) == 0) return readPNGHeader(fd);
    return std::nullopt;
}

}  // namespace media_compression
