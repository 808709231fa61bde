#pragma once
// The output formats the image re-encoder can be asked for. `original` keeps
// the source's own format where it can be written.
#include <array>
#include <optional>
#include <string_view>

namespace media_compression {

enum class OutputFormat { original, jpeg, png, webp, avif };

// Declaration order.
inline constexpr std::array<OutputFormat, 5> kOutputFormatAllCases = {
    OutputFormat::original, OutputFormat::jpeg, OutputFormat::png, OutputFormat::webp, OutputFormat::avif};

// The raw value is also the format's identifier and its coded form.
constexpr std::string_view rawValue(OutputFormat format) {
    switch (format) {
    case OutputFormat::original: return "original";
    case OutputFormat::jpeg: return "jpeg";
    case OutputFormat::png: return "png";
    case OutputFormat::webp: return "webp";
    case OutputFormat::avif: return "avif";
    }
    return "original";
}

constexpr std::optional<OutputFormat> outputFormatFromRawValue(std::string_view raw) {
    for (auto format : kOutputFormatAllCases)
        if (rawValue(format) == raw) return format;
    return std::nullopt;
}

constexpr std::string_view title(OutputFormat format) {
    switch (format) {
    case OutputFormat::original: return "Original";
    case OutputFormat::jpeg: return "JPEG";
    case OutputFormat::png: return "PNG";
    case OutputFormat::webp: return "WebP";
    case OutputFormat::avif: return "AVIF";
    }
    return "Original";
}

// Used only when the written type names no extension of its own.
constexpr std::string_view fileExtension(OutputFormat format) {
    switch (format) {
    case OutputFormat::original: return "img";
    case OutputFormat::jpeg: return "jpg";
    case OutputFormat::png: return "png";
    case OutputFormat::webp: return "webp";
    case OutputFormat::avif: return "avif";
    }
    return "img";
}

}  // namespace media_compression
