#pragma once
// The one rule that decides what a valid PDF file name is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace document_workflow::PDFFilename {

// UTF-8 bytes of a whole name, stem and extension together.
inline constexpr std::size_t maximumBytes = 255;

// A safe single-component name ending in a PDF extension; idempotent.
std::string normalized(std::string_view name);

// Absent when the name is already normal (canonically equivalent to its
// normalized form); otherwise the German message with the correction.
std::optional<std::string> problem(std::string_view name);

}  // namespace document_workflow::PDFFilename
