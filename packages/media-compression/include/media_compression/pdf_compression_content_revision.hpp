#pragma once
// The bytes of one file at one moment. A source, candidate or output whose
// fresh revision differs from the recorded one counts as changed.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace media_compression {

struct PDFCompressionContentRevision {
    std::int64_t size = 0;
    // Seconds since 1970 times 10^9 plus the nanoseconds.
    std::int64_t modificationNanoseconds = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Lower-case hexadecimal SHA-256.
    std::string contentDigest;

    friend bool operator==(const PDFCompressionContentRevision&,
                           const PDFCompressionContentRevision&) = default;
};

}  // namespace media_compression

template <>
struct std::hash<media_compression::PDFCompressionContentRevision> {
    std::size_t operator()(const media_compression::PDFCompressionContentRevision& revision) const noexcept {
        std::size_t seed = 0;
        auto mix = [&seed](std::size_t value) {
            seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        };
        mix(std::hash<std::int64_t>{}(revision.size));
        mix(std::hash<std::int64_t>{}(revision.modificationNanoseconds));
        mix(std::hash<std::uint64_t>{}(revision.device));
        mix(std::hash<std::uint64_t>{}(revision.inode));
        mix(std::hash<std::string>{}(revision.contentDigest));
        return seed;
    }
};
