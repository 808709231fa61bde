#include "media_compression/pdf_stream_decode_preflight.hpp"

#include <array>
#include <utility>

namespace media_compression::PDFStreamDecodePreflight {
namespace {

// A deflate block expands at most about 1,032 times; an LZW code of 12 bits
// can stand for 4,096 bytes; a run-length pair for 128. CCITT and JBIG2 are
// not listed: their output depends on picture sizes the dictionary may lie
// about. Names compare exactly: a name in other letter case is refused.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 13> kFactors{{
    {"FlateDecode", 1032},
    {"Fl", 1032},
    {"LZWDecode", 4096},
    {"LZW", 4096},
    {"RunLengthDecode", 128},
    {"RL", 128},
    {"ASCIIHexDecode", 1},
    {"AHx", 1},
    {"ASCII85Decode", 1},
    {"A85", 1},
    {"DCTDecode", 1},
    {"DCT", 1},
    {"JPXDecode", 1},
}};

}  // namespace

std::optional<std::int64_t> expansionFactor(std::string_view filter) {
    for (const auto& [name, factor] : kFactors)
        if (name == filter) return factor;
    return std::nullopt;
}

std::optional<std::int64_t> worstCase(std::int64_t encodedBytes, const std::vector<std::string>& filters) {
    if (encodedBytes < 0) return std::nullopt;
    std::int64_t worst = encodedBytes;
    for (const auto& filter : filters) {
        const auto factor = expansionFactor(filter);
        if (!factor) return std::nullopt;
        if (__builtin_mul_overflow(worst, *factor, &worst)) return std::nullopt;
    }
    return worst;
}

bool allowsCopy(std::int64_t encodedBytes, const std::vector<std::string>& filters, std::int64_t decodedLimit) {
    if (decodedLimit < 0) return false;
    const auto worst = worstCase(encodedBytes, filters);
    return worst && *worst <= decodedLimit;
}

}  // namespace media_compression::PDFStreamDecodePreflight
