// The inventory's two pure parts: reading a JPEG frame header's component
// count, and comparing two inventories' mismatches as multisets.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "media_compression/pdf_image_stream_consistency_inventory.hpp"

namespace media_compression {
namespace {

bool isStartOfFrame(std::uint8_t code) {
    // 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic
    // conditioning) share the range but are no frames.
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

}  // namespace

std::optional<int> PDFImageStreamConsistencyInventory::jpegComponents(std::string_view bytes) {
    const std::size_t n = bytes.size();
    const auto at = [&](std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); };
    if (n < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
    std::size_t p = 2;
    for (int markers = 0;; ++markers) {
        if (p + 3 >= n || markers == kMaximumJPEGMarkers) return std::nullopt;
        if (at(p) != 0xFF) return std::nullopt;
        while (p < n && at(p) == 0xFF) ++p;
        if (p + 1 >= n) return std::nullopt;
        const std::uint8_t code = at(p);
        if (isStartOfFrame(code)) {
            if (p + 8 >= n) return std::nullopt;
            return at(p + 8);
        }
        if (code == 0xD9 || code == 0xDA) return std::nullopt;  // end or scan before any frame
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            p += 1;  // no length follows
            continue;
        }
        if (p + 2 >= n) return std::nullopt;
        const std::size_t length = std::size_t{at(p + 1)} * 256 + at(p + 2);
        p += length + 1;
    }
}

bool PDFImageStreamConsistencyInventory::mismatchesAreCovered(const PDFImageStreamConsistencyInventory& other) const {
    if (mismatches.empty()) return true;
    std::map<Mismatch, std::size_t> available;
    for (const Mismatch& mismatch : other.mismatches) ++available[mismatch];
    for (const Mismatch& mismatch : mismatches) {
        const auto found = available.find(mismatch);
        if (found == available.end() || found->second == 0) return false;
        --found->second;
    }
    return true;
}

}  // namespace media_compression
