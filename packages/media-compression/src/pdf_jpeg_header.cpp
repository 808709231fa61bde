// The narrow JPEG acceptance: 8-bit baseline or progressive Huffman JPEG
// with one grey or three Y/Cb/Cr components in one fixed layout, walked
// marker by marker to the end marker, every index checked before use.
// Beyond the layout, what would stop a decoder is refused too (malformed
// Huffman tables, a restart segment of the wrong size, a frame larger than
// libjpeg's 65,500 lines): an accepted file decodes to the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "media_compression/jpeg_huffman_tables.hpp"
#include "media_compression/jpeg_standard_quantization.hpp"
#include "media_compression/pdf_jpeg_evidence.hpp"

namespace media_compression {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Tables = std::map<std::uint8_t, PDFJPEGHeader::QuantizationTable>;
// Per component, per coefficient: the Al of the last scan that covered it,
// -1 while none has.
using Progression = std::array<std::array<int, 64>, 3>;

constexpr std::size_t kMaximumFileBytes = 262144;
constexpr int kMaximumSegments = 1024;
constexpr std::size_t kMaximumSegmentBytes = 65536;
// libjpeg's JPEG_MAX_DIMENSION.
constexpr std::size_t kMaximumDimension = 65500;

std::size_t bigEndian16(Bytes bytes, std::size_t at) {
    return (std::size_t{bytes[at]} << 8) | bytes[at + 1];
}

std::optional<PDFJPEGHeader> assemble(Bytes frame, const Tables& tables) {
    if (frame.size() < 6 || frame[0] != 8) return std::nullopt;
    const std::size_t count = frame[5];
    if ((count != 1 && count != 3) || frame.size() != 6 + 3 * count) return std::nullopt;
    if (tables.empty() || !tables.contains(0)) return std::nullopt;
    const std::size_t width = bigEndian16(frame, 3);
    const std::size_t height = bigEndian16(frame, 1);
    if (width == 0 || height == 0 || width > kMaximumDimension || height > kMaximumDimension) return std::nullopt;
    const std::uint8_t luminanceSampling = frame[7];
    if (frame[6] != 1 || frame[8] != 0 ||
        (luminanceSampling != 0x11 && luminanceSampling != 0x21 && luminanceSampling != 0x22))
        return std::nullopt;
    if (count == 3) {
        for (std::size_t component = 1; component < 3; ++component) {
            const std::size_t at = 6 + 3 * component;
            if (std::size_t{frame[at]} != component + 1 || frame[at + 1] != 0x11 || frame[at + 2] != 1)
                return std::nullopt;
        }
        if (tables.size() != 2 || !tables.contains(1)) return std::nullopt;
    } else if (tables.size() != 1) {
        return std::nullopt;
    }
    PDFJPEGHeader header;
    header.width = static_cast<std::int64_t>(width);
    header.height = static_cast<std::int64_t>(height);
    header.components = static_cast<std::int64_t>(count);
    header.luminance = tables.at(0);
    if (const auto chrominance = tables.find(1); chrominance != tables.end()) header.chrominance = chrominance->second;
    return header;
}

// The scan header [Ns, Ns x (Cs, Td/Ta), Ss, Se, Ah/Al].
bool validScan(Bytes scan, std::size_t components, bool progressive) {
    if (scan.empty()) return false;
    const std::size_t count = scan[0];
    if (count < 1 || count > components || scan.size() != 2 * count + 4) return false;
    // Each component once, and in the frame's order (T.81 B.2.3), which
    // libjpeg-turbo relies on.
    std::size_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t selector = scan[1 + 2 * i];
        if (selector <= previous || selector > components) return false;
        previous = selector;
        if ((scan[2 + 2 * i] & 0xCC) != 0) return false;
    }
    const std::size_t start = scan[1 + 2 * count];
    const std::size_t end = scan[2 + 2 * count];
    const std::size_t approximation = scan[3 + 2 * count];
    if (progressive) {
        const std::size_t high = approximation >> 4;
        const std::size_t low = approximation & 0x0F;
        if (end < start || end > 63) return false;
        if (start == 0 && end != 0) return false;
        if (start > 0 && count != 1) return false;
        if (high > 13 || low > 13) return false;
        return high == 0 || high == low + 1;
    }
    return count == components && start == 0 && end == 63 && approximation == 0;
}

// The index of the marker that ends the entropy-coded data starting at
// `offset` (the first 0xFF of its run); stuffed bytes and restart markers
// belong to the data.
std::optional<std::size_t> entropyEnd(Bytes bytes, std::size_t offset) {
    std::size_t at = offset;
    while (at < bytes.size()) {
        if (bytes[at] != 0xFF) {
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        while (next < bytes.size() && bytes[next] == 0xFF) ++next;
        if (next >= bytes.size()) return std::nullopt;
        const std::uint8_t marker = bytes[next];
        if (marker != 0x00 && (marker < 0xD0 || marker > 0xD7)) return at;
        at = next + 1;
    }
    return std::nullopt;
}

// A progressive scan must follow the coefficient it codes: AC only after
// the component's DC, a first pass only over uncoded coefficients, a
// refinement only one bit below the previous pass.
bool advanceScan(Bytes scan, Progression& progression) {
    const std::size_t count = scan[0];
    if (count == 0) return true;
    const std::size_t start = scan[1 + 2 * count];
    const std::size_t end = scan[2 + 2 * count];
    const int high = scan[3 + 2 * count] >> 4;
    const int low = scan[3 + 2 * count] & 0x0F;
    for (std::size_t i = 0; i < count; ++i) {
        auto& row = progression[std::size_t{scan[1 + 2 * i]} - 1];
        if (start > 0 && row[0] < 0) return false;
        for (std::size_t k = start; k <= end; ++k) {
            if (high == 0 ? row[k] != -1 : row[k] != high) return false;
            row[k] = low;
        }
    }
    return true;
}

// Baseline scans code with both tables of each component; a progressive DC
// scan with its DC table (refinements need none), an AC scan with its AC
// table.
bool hasHuffmanTables(Bytes scan, bool progressive, const JPEGHuffmanTables& tables) {
    const std::size_t count = scan[0];
    const bool dcBand = scan[1 + 2 * count] == 0;
    const bool refinement = (scan[3 + 2 * count] >> 4) != 0;
    const bool needsDC = !progressive || (dcBand && !refinement);
    const bool needsAC = !progressive || !dcBand;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t selectors = scan[2 + 2 * i];
        if (needsDC && !tables.usable(JPEGHuffmanTables::Class::dc, selectors >> 4, progressive)) return false;
        if (needsAC && !tables.usable(JPEGHuffmanTables::Class::ac, selectors & 0x0F, progressive)) return false;
    }
    return true;
}

bool coversEveryCoefficient(const Progression& progression, std::int64_t components) {
    for (std::size_t c = 0; c < static_cast<std::size_t>(components); ++c)
        for (const int low : progression[c])
            if (low < 0) return false;
    return true;
}

// Reads the tables of one DQT payload into `tables`; false on anything but
// 8-bit tables with new ids and non-zero entries.
bool readTables(Bytes payload, Tables& tables) {
    std::size_t at = 0;
    while (at < payload.size()) {
        const std::uint8_t id = payload[at];
        if (id > 3 || tables.contains(id) || payload.size() - at < 65) return false;
        PDFJPEGHeader::QuantizationTable table{};
        for (std::size_t i = 0; i < 64; ++i) {
            table[i] = payload[at + 1 + i];
            if (table[i] == 0) return false;
        }
        tables.emplace(id, table);
        at += 65;
    }
    return true;
}

class HeaderWalk {
public:
    explicit HeaderWalk(Bytes bytes) : bytes_(bytes) {
        for (auto& row : progression_) row.fill(-1);
    }

    std::optional<PDFJPEGHeader> run() {
        std::size_t offset = 2;
        while (offset < bytes_.size() && segments_ < kMaximumSegments) {
            if (bytes_[offset] != 0xFF) return std::nullopt;
            while (offset < bytes_.size() && bytes_[offset] == 0xFF) ++offset;
            if (offset >= bytes_.size()) return std::nullopt;
            const std::uint8_t marker = bytes_[offset++];
            if (marker == 0xD9) return endOfImage(offset);
            const auto next = segment(marker, offset);
            if (!next) return std::nullopt;
            offset = *next;
        }
        return std::nullopt;
    }

private:
    std::optional<PDFJPEGHeader> endOfImage(std::size_t offset) const {
        if (scans_ == 0 || offset != bytes_.size() || !frame_) return std::nullopt;
        auto header = assemble(*frame_, tables_);
        if (!header) return std::nullopt;
        if (progressive_ && !coversEveryCoefficient(progression_, header->components)) return std::nullopt;
        return header;
    }

    // The offset after the segment that begins with its length at `offset`.
    std::optional<std::size_t> segment(std::uint8_t marker, std::size_t offset) {
        if (bytes_.size() - offset < 2) return std::nullopt;
        const std::size_t length = bigEndian16(bytes_, offset);
        if (length < 2 || length > bytes_.size() - offset || totalSegmentBytes_ + length > kMaximumSegmentBytes)
            return std::nullopt;
        ++segments_;
        totalSegmentBytes_ += length;
        const Bytes payload = bytes_.subspan(offset + 2, length - 2);
        const std::size_t next = offset + length;

        if (marker == 0xDA) return scan(payload, next);
        if (marker == 0xC4) return huffman_.define(payload) ? std::optional(next) : std::nullopt;
        if (marker == 0xDD) return payload.size() == 2 ? std::optional(next) : std::nullopt;
        if (marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF)) return next;
        if (marker == 0xC0 || marker == 0xC2) {
            if (frame_ || scans_ > 0) return std::nullopt;
            frame_ = payload;
            progressive_ = marker == 0xC2;
            return next;
        }
        if (marker == 0xDB) {
            if (scans_ > 0 || !readTables(payload, tables_)) return std::nullopt;
            return next;
        }
        return std::nullopt;
    }

    std::optional<std::size_t> scan(Bytes payload, std::size_t next) {
        if (!frame_) return std::nullopt;
        const auto header = assemble(*frame_, tables_);
        if (!header || !validScan(payload, static_cast<std::size_t>(header->components), progressive_))
            return std::nullopt;
        if (!progressive_ && scans_ > 0) return std::nullopt;
        if (!hasHuffmanTables(payload, progressive_, huffman_)) return std::nullopt;
        const auto end = entropyEnd(bytes_, next);
        if (!end) return std::nullopt;
        if (progressive_ && !advanceScan(payload, progression_)) return std::nullopt;
        ++scans_;
        return end;
    }

    Bytes bytes_;
    Tables tables_;
    JPEGHuffmanTables huffman_;
    std::optional<Bytes> frame_;
    bool progressive_ = false;
    Progression progression_{};
    int segments_ = 0;
    std::size_t totalSegmentBytes_ = 0;
    int scans_ = 0;
};

}  // namespace

std::optional<PDFJPEGHeader> PDFJPEGHeader::read(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaximumFileBytes || bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return std::nullopt;
    return HeaderWalk(bytes).run();
}

bool PDFJPEGHeader::matchesStandardQuantization(std::int64_t quality) const {
    const auto luminanceTable = standardQuantizationTable(JPEGStandardTable::luminance, quality);
    if (!luminanceTable || luminance != *luminanceTable) return false;
    if (components == 1) return true;
    return chrominance && chrominance == standardQuantizationTable(JPEGStandardTable::chrominance, quality);
}

}  // namespace media_compression
