#pragma once
// The key of the process-wide validation cache: any change of the source's
// bytes, the mode, the strategy, a tool version, the analysis format, the
// validation policy or the source preparation gives another key.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_mode.hpp"

namespace media_compression {

struct PDFCompressionCacheKey {
    // The path of the source's standardized URL.
    std::string sourceIdentity;
    PDFCompressionContentRevision contentRevision;
    PDFCompressionMode mode = PDFCompressionMode::automatic;
    std::string strategySignature;
    // "gs:<version>|mu:<version>", "missing" for a tool without one.
    std::string toolVersions;
    std::int64_t analysisRevision = 0;
    std::int64_t policyVersion = 0;
    std::string sourcePreparation;

    friend bool operator==(const PDFCompressionCacheKey&, const PDFCompressionCacheKey&) = default;
};

}  // namespace media_compression

template <>
struct std::hash<media_compression::PDFCompressionCacheKey> {
    // Every field in field order, the revision's five included.
    std::size_t operator()(const media_compression::PDFCompressionCacheKey& key) const noexcept;
};
