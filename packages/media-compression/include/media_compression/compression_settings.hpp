#pragma once
// What a caller asks of one image re-encoding.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "media_compression/image_output_format.hpp"

namespace media_compression {

// Built directly, the fields are kept as given; only decoding clamps.
struct CompressionSettings {
    OutputFormat format = OutputFormat::jpeg;
    // 1 to 100: the lossy quality in percent.
    std::int64_t quality = 80;
    // 1 to 100: the target size of the longer side in percent.
    std::int64_t scalePercent = 100;
    // Carried for callers; the re-encoder does not use it.
    std::string fileSuffix = "_compressed";

    // Format, quality and scale joined by "|" ("jpeg|80|100"); the suffix
    // takes no part.
    std::string signature() const;

    friend bool operator==(const CompressionSettings&, const CompressionSettings&) = default;
};

// The coded form: "format", "quality", "scalePercent", "fileSuffix", in
// this order.
nlohmann::ordered_json encodeCompressionSettings(const CompressionSettings& settings);
// Lenient: a missing or malformed field takes its default, then quality and
// scale are clamped into 1...100. Only a value that is no keyed record fails
// (support::DecodingError).
CompressionSettings decodeCompressionSettings(const nlohmann::ordered_json& coded);

}  // namespace media_compression
