#pragma once
// The legacy profile an older coded form of the settings carried under
// "profile"; read only, to find the mode such settings meant.
#include <array>
#include <optional>
#include <string_view>

#include "media_compression/pdf_compression_mode.hpp"

namespace media_compression {

enum class PDFCompressionProfile { recommended, highQuality, extreme, scans };

inline constexpr std::array<PDFCompressionProfile, 4> kPDFCompressionProfileAllCases = {
    PDFCompressionProfile::recommended, PDFCompressionProfile::highQuality, PDFCompressionProfile::extreme,
    PDFCompressionProfile::scans};

std::string_view rawValue(PDFCompressionProfile profile);
// Exact, case-sensitive.
std::optional<PDFCompressionProfile> pdfCompressionProfileFromRawValue(std::string_view raw);
// The old "extreme" profile meant the strong mode, not today's extreme one.
PDFCompressionMode modeOf(PDFCompressionProfile profile);

}  // namespace media_compression
