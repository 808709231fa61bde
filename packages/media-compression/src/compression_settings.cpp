/*
 * Gives compression settings a signature string and carries them to and from JSON. Decoding starts
 * from default settings, takes over the fields that read cleanly and clamps the quality and the
 * scale last, so a damaged record still yields usable numbers. The keys written by the encoder
 * must match those the decoder reads.
 */
#include "media_compression/compression_settings.hpp"

#include <algorithm>
#include <charconv>

#include "support/json.hpp"

namespace media_compression {

namespace {
std::string decimal(std::int64_t value) {
    char text[24];
    // 24 characters hold the longest value, 20 with its sign; to_chars writes no terminator, hence
    // the end pointer.
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}
}  // namespace

// The file suffix is left out, so settings that differ only there share a signature.
std::string CompressionSettings::signature() const {
    return std::string(rawValue(format)) + "|" + decimal(quality) + "|" + decimal(scalePercent);
}

support::Json encodeCompressionSettings(const CompressionSettings& settings) {
    support::Json coded = support::Json::object();
    coded["format"] = std::string(rawValue(settings.format));
    coded["quality"] = settings.quality;
    coded["scalePercent"] = settings.scalePercent;
    coded["fileSuffix"] = settings.fileSuffix;
    return coded;
}

CompressionSettings decodeCompressionSettings(const support::Json& coded) {
    support::requireObject(coded, "CompressionSettings");
    CompressionSettings settings;
    // Each field on its own: the strict readers throw, and a bad field
    // falls back instead of failing the whole record.
    try {
        // An unknown format name throws nothing here and leaves the default.
        if (auto format = outputFormatFromRawValue(support::requireString(coded, "format")))
            settings.format = *format;
    } catch (const support::Error&) {
    }
    try {
        settings.quality = support::requireInt(coded, "quality");
    } catch (const support::Error&) {
    }
    try {
        settings.scalePercent = support::requireInt(coded, "scalePercent");
    } catch (const support::Error&) {
    }
    try {
        settings.fileSuffix = support::requireString(coded, "fileSuffix");
    } catch (const support::Error&) {
    }
    // Runs after the readers: 0 becomes 1 and 250 becomes 100.
    settings.quality = std::clamp<std::int64_t>(settings.quality, 1, 100);
    settings.scalePercent = std::clamp<std::int64_t>(settings.scalePercent, 1, 100);
    return settings;
}

}  // namespace media_compression
