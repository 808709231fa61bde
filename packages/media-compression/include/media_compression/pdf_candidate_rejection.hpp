#pragma once
// Why validation refused a candidate. Diagnostics print the raw value.
#include <array>
#include <optional>
#include <string_view>

namespace media_compression {

enum class PDFCandidateRejection {
    invalidPDF,
    pageCount,
    mediaBox,
    cropBox,
    rotation,
    userUnit,
    links,
    annotations,
    outlines,
    taggedStructure,
    catalogSemantics,
    pageSemantics,
    namedDestinations,
    blankPage,
    sampledText,
    sampledVisual,
    fullText,
    fullVisual,
    imageStreams,
    // The structural comparison spent its whole work budget.
    workBudget,
};

extern const std::array<PDFCandidateRejection, 20> kPDFCandidateRejectionAllCases;

// The case name.
std::string_view rawValue(PDFCandidateRejection rejection);
// Exact, case-sensitive.
std::optional<PDFCandidateRejection> pdfCandidateRejectionFromRawValue(std::string_view raw);

}  // namespace media_compression
