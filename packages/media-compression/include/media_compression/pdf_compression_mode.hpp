#pragma once
// The compression mode a caller asks for. It selects the candidate plan and
// the validation thresholds and is part of every cache key; the titles and
// suffixes are only for a mode picker.
#include <array>
#include <optional>
#include <string_view>

namespace media_compression {

enum class PDFCompressionMode { automatic, smallerFile, maximumQuality, extreme };

// Declaration order.
inline constexpr std::array<PDFCompressionMode, 4> kPDFCompressionModeAllCases = {
    PDFCompressionMode::automatic, PDFCompressionMode::smallerFile,
    PDFCompressionMode::maximumQuality, PDFCompressionMode::extreme};

// Light, Balanced, Strong, Extreme: the order a picker shows.
inline constexpr std::array<PDFCompressionMode, 4> kPDFCompressionModePickerOrder = {
    PDFCompressionMode::maximumQuality, PDFCompressionMode::automatic,
    PDFCompressionMode::smallerFile, PDFCompressionMode::extreme};

// The raw value is also the mode's identifier and its coded form.
constexpr std::string_view rawValue(PDFCompressionMode mode) {
    switch (mode) {
    case PDFCompressionMode::automatic: return "automatic";
    case PDFCompressionMode::smallerFile: return "smallerFile";
    case PDFCompressionMode::maximumQuality: return "maximumQuality";
    case PDFCompressionMode::extreme: return "extreme";
    }
    return "automatic";
}

constexpr std::string_view title(PDFCompressionMode mode) {
    switch (mode) {
    case PDFCompressionMode::automatic: return "Balanced";
    case PDFCompressionMode::smallerFile: return "Strong";
    case PDFCompressionMode::maximumQuality: return "Light";
    case PDFCompressionMode::extreme: return "Extreme";
    }
    return "Balanced";
}

constexpr std::string_view defaultFileSuffix(PDFCompressionMode mode) {
    switch (mode) {
    case PDFCompressionMode::automatic: return "_compressed_balanced";
    case PDFCompressionMode::smallerFile: return "_compressed_strong";
    case PDFCompressionMode::maximumQuality: return "_compressed_light";
    case PDFCompressionMode::extreme: return "_compressed_extreme";
    }
    return "_compressed_balanced";
}

// Exact, case-sensitive: "Automatic" or "" is no mode.
constexpr std::optional<PDFCompressionMode> pdfCompressionModeFromRawValue(std::string_view raw) {
    for (PDFCompressionMode mode : kPDFCompressionModeAllCases)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

}  // namespace media_compression
