#pragma once
// The Huffman tables of one JPEG file as far as decoding depends on them.
// The header reader accepts only files a decoder can read to the end; a
// table that libjpeg-turbo would refuse (a bad class or id, more codes than
// their lengths allow, a DC symbol above 15), or one a scan names without
// it being defined, makes the file unreadable however sound its frame is.
#include <array>
#include <cstdint>
#include <span>

namespace media_compression {

class JPEGHuffmanTables {
public:
    enum class Class { dc, ac };

    // The tables of one DHT payload; false when any of them is malformed or
    // the payload has bytes left over.
    bool define(std::span<const std::uint8_t> payload);

    // Whether a scan may code with table `id` of `tableClass`: defined here,
    // or, in a baseline file, ids 0 and 1 left out, which libjpeg-turbo
    // fills with the standard tables (Motion-JPEG frames leave them out);
    // its progressive decoder does not.
    bool usable(Class tableClass, std::size_t id, bool progressive) const;

private:
    std::array<std::array<bool, 4>, 2> defined_{};
};

}  // namespace media_compression
