#pragma once
// The quantisation tables of the JPEG standard (ITU-T T.81 Annex K) scaled
// to a quality the way the IJG library scales them. A JPEG whose tables are
// exactly these was written at that quality by an ordinary encoder, which is
// what the engine needs to know before it keeps a JPEG unchanged.
#include <array>
#include <cstdint>
#include <optional>

namespace media_compression {

using JPEGQuantizationTable = std::array<std::uint8_t, 64>;

// Position i of a table as stored in a file holds the coefficient at
// natural (row-major) index kJPEGZigzag[i] (T.81 Figure A.6).
extern const std::array<std::uint8_t, 64> kJPEGZigzag;

enum class JPEGStandardTable { luminance, chrominance };

// The table for `quality` in stored (zig-zag) order; absent outside 1...100,
// where the IJG rule would divide by zero or scale negatively.
std::optional<JPEGQuantizationTable> standardQuantizationTable(JPEGStandardTable table, std::int64_t quality);

}  // namespace media_compression
