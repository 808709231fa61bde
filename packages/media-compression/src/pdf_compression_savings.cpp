#include "media_compression/pdf_compression_savings.hpp"

#include <algorithm>

namespace media_compression {

namespace {
constexpr std::int64_t kMinimumSavingBytes = 1024;
constexpr std::int64_t kShareDivisor = 50;  // 2 %
}  // namespace

std::optional<std::int64_t> PDFCompressionSavings::minimumBytes(std::int64_t sourceSize) {
    if (sourceSize < 0) return std::nullopt;
    // Rounded up in integers: no floating point near 2^63.
    const std::int64_t share = sourceSize / kShareDivisor + (sourceSize % kShareDivisor != 0 ? 1 : 0);
    return std::max(share, kMinimumSavingBytes);
}

bool PDFCompressionSavings::isMeaningful(std::int64_t sourceSize, std::int64_t candidateSize) {
    if (sourceSize < 0) return false;
    // Unsigned, so that a negative candidate size counts as huge.
    if (static_cast<std::uint64_t>(candidateSize) >= static_cast<std::uint64_t>(sourceSize)) return false;
    return sourceSize - candidateSize >= *minimumBytes(sourceSize);
}

}  // namespace media_compression
