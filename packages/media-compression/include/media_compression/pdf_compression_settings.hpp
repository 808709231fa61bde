#pragma once
// What a caller asks of one compression. The engine reads the mode and the
// savings rule; the suffix is only for the caller's own naming of a copy,
// the engine names its outputs itself.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "media_compression/pdf_compression_mode.hpp"

namespace media_compression {

struct PDFCompressionSettings {
    PDFCompressionMode mode = PDFCompressionMode::automatic;
    // Publish a candidate only when it saves enough; otherwise the source's
    // own bytes are published.
    bool keepSmaller = true;
    std::string fileSuffix;

    // The mode's raw value, "|", then "true" or "false" for keepSmaller;
    // the suffix takes no part.
    std::string signature() const;

    friend bool operator==(const PDFCompressionSettings&, const PDFCompressionSettings&) = default;
};

// The coded form: "mode", "keepSmaller" and "fileSuffix", in this order;
// never the legacy "profile".
nlohmann::ordered_json encodePDFCompressionSettings(const PDFCompressionSettings& settings);
// Lenient: every field falls back on its own (a mode from the legacy
// "profile", then automatic; true; "_compressed"). Only a value that is no
// keyed record fails (support::DecodingError).
PDFCompressionSettings decodePDFCompressionSettings(const nlohmann::ordered_json& coded);

}  // namespace media_compression
