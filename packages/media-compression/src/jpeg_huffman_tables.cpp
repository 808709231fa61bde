/*
 * Checks the payload of JPEG Huffman table definitions and remembers which table slots have been
 * defined. define walks the tables one after another, and usable later answers from the recorded
 * flags. The symbols themselves are checked but not kept.
 */
#include "media_compression/jpeg_huffman_tables.hpp"

#include <cstddef>

namespace media_compression {
namespace {

constexpr std::size_t kCodeLengths = 16;
constexpr std::size_t kMaximumSymbols = 256;

// Canonical codes assigned length by length must leave the all-ones code
// of every length unused.
bool codesFitTheirLengths(std::span<const std::uint8_t> counts) {
    std::size_t first = 0;
    while (first < kCodeLengths && counts[first] == 0) ++first;
    std::size_t last = kCodeLengths;
    while (last > first && counts[last - 1] == 0) --last;
    std::uint32_t code = 0;
    for (std::size_t length = first; length < last; ++length) {
        code += counts[length];
        // The index is zero-based, so these codes have length + 1 bits. Counts 1, 1 reach 1 < 2
        // and then 3 < 4 and pass; counts 1, 2 reach 4 and fail, as 11 would be in use.
        if (code >= (std::uint32_t{1} << (length + 1))) return false;
        code <<= 1;
    }
    return true;
}

}  // namespace

bool JPEGHuffmanTables::define(std::span<const std::uint8_t> payload) {
    std::size_t at = 0;
    // A table needs its class byte plus 16 counts; a shorter remainder ends the loop and fails the
    // final size check.
    while (payload.size() - at > kCodeLengths) {
        const std::uint8_t classAndId = payload[at];
        const std::size_t tableClass = classAndId >> 4;
        const std::size_t id = classAndId & 0x0F;
        if (tableClass > 1 || id > 3) return false;
        const auto counts = payload.subspan(at + 1, kCodeLengths);
        std::size_t symbols = 0;
        for (const auto count : counts) symbols += count;
        at += 1 + kCodeLengths;
        if (symbols > kMaximumSymbols || symbols > payload.size() - at || !codesFitTheirLengths(counts)) return false;
        if (tableClass == 0)
            for (const auto symbol : payload.subspan(at, symbols))
                if (symbol > 15) return false;
        at += symbols;
        defined_[tableClass][id] = true;
    }
    return at == payload.size();
}

bool JPEGHuffmanTables::usable(Class tableClass, std::size_t id, bool progressive) const {
    if (id > 3) return false;
    // Outside progressive mode, ids 0 and 1 count as usable even when no table was defined for
    // them.
    return defined_[tableClass == Class::dc ? 0 : 1][id] || (!progressive && id <= 1);
}

}  // namespace media_compression
