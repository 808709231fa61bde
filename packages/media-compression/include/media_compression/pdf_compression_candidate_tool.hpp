#pragma once
// Who produces a candidate: one of the outside tools, or the engine itself.
#include <array>
#include <optional>
#include <string_view>

namespace media_compression {

enum class PDFCompressionCandidateTool { ghostscript, mupdf, native };

inline constexpr std::array<PDFCompressionCandidateTool, 3> kPDFCompressionCandidateToolAllCases = {
    PDFCompressionCandidateTool::ghostscript, PDFCompressionCandidateTool::mupdf, PDFCompressionCandidateTool::native};

// The case name.
std::string_view rawValue(PDFCompressionCandidateTool tool);
std::optional<PDFCompressionCandidateTool> pdfCompressionCandidateToolFromRawValue(std::string_view raw);

}  // namespace media_compression
