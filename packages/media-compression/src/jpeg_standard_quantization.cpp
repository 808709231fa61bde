/*
 * Derives a standard JPEG quantization table for a quality from 1 to 100. The base table is read
 * in zigzag order, scaled as a percentage and clamped to one byte, so the result is already in the
 * order in which a JPEG file stores it.
 */
#include "media_compression/jpeg_standard_quantization.hpp"

#include <algorithm>

namespace media_compression {
namespace {

// Tables K.1 and K.2, natural row-major order.
constexpr std::array<std::uint8_t, 64> kAnnexKLuminance{
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99};

constexpr std::array<std::uint8_t, 64> kAnnexKChrominance{
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99};

}  // namespace

// Entry i is the row-major index of the i-th coefficient in zigzag order: position 2 maps to 8,
// the start of the second row.
const std::array<std::uint8_t, 64> kJPEGZigzag{
    0,  1,  8,  16, 9,  2,  3,  10,  //
    17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34,  //
    27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36,  //
    29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46,  //
    53, 60, 61, 54, 47, 55, 62, 63};

std::optional<JPEGQuantizationTable> standardQuantizationTable(JPEGStandardTable table, std::int64_t quality) {
    if (quality < 1 || quality > 100) return std::nullopt;
    // Both formulas meet at 100 percent for quality 50; quality 25 gives 200 and quality 75 gives
    // 50.
    const std::int64_t scale = quality >= 50 ? 200 - 2 * quality : 5000 / quality;
    const auto& natural = table == JPEGStandardTable::luminance ? kAnnexKLuminance : kAnnexKChrominance;
    JPEGQuantizationTable stored{};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Adding 50 rounds to nearest. At quality 75 the first luminance entry is (16 * 50 + 50) /
        // 100 = 8.
        const std::int64_t entry = (std::int64_t{natural[kJPEGZigzag[i]]} * scale + 50) / 100;
        // Quality 100 has scale 0 and would give zero divisors, so 1 is the floor; at quality 1
        // the entry 16 grows to 800 and is cut to 255.
        stored[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(entry, 1, 255));
    }
    return stored;
}

}  // namespace media_compression
