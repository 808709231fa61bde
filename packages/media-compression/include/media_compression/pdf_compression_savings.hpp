#pragma once
// Whether a candidate saves enough to be worth publishing: at least 2 % of
// the source, rounded up, and never less than 1 KiB.
#include <cstdint>
#include <optional>

namespace media_compression {

struct PDFCompressionSavings {
    // Absent for a negative size.
    static std::optional<std::int64_t> minimumBytes(std::int64_t sourceSize);
    static bool isMeaningful(std::int64_t sourceSize, std::int64_t candidateSize);
};

}  // namespace media_compression
