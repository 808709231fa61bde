#pragma once
// What the analyzer records of a source PDF before anything is planned:
// every page's geometry, text, images and class, the document's flags, and
// whether it may be compressed at all.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_compression/pdf_jpeg_evidence.hpp"

namespace media_compression {

enum class PDFPageClassification { digital, scan, hybrid };

inline constexpr std::array<PDFPageClassification, 3> kPDFPageClassificationAllCases = {
    PDFPageClassification::digital, PDFPageClassification::scan, PDFPageClassification::hybrid};

std::string_view rawValue(PDFPageClassification classification);
std::optional<PDFPageClassification> pdfPageClassificationFromRawValue(std::string_view raw);

// Why the source's own bytes are published; the raw value is what the
// result shows after "Original kept: ".
enum class PDFPreservationReason {
    digitalSignature,
    embeddedFiles,
    interactiveFormOrScript,
    unverifiedAccessibilityStructure,
    unverifiedNavigation,
    analysisUnsafe,
    protectedDocument,
};

inline constexpr std::array<PDFPreservationReason, 7> kPDFPreservationReasonAllCases = {
    PDFPreservationReason::digitalSignature,
    PDFPreservationReason::embeddedFiles,
    PDFPreservationReason::interactiveFormOrScript,
    PDFPreservationReason::unverifiedAccessibilityStructure,
    PDFPreservationReason::unverifiedNavigation,
    PDFPreservationReason::analysisUnsafe,
    PDFPreservationReason::protectedDocument};

std::string_view rawValue(PDFPreservationReason reason);
std::optional<PDFPreservationReason> pdfPreservationReasonFromRawValue(std::string_view raw);

struct PDFPreservationDecision {
    // Absent: compressible.
    std::optional<PDFPreservationReason> keptFor;

    static PDFPreservationDecision compressible() { return {}; }
    static PDFPreservationDecision keepOriginal(PDFPreservationReason reason) { return {reason}; }
    bool isCompressible() const noexcept { return !keptFor; }

    friend bool operator==(const PDFPreservationDecision&, const PDFPreservationDecision&) = default;
};

// x, y, width, height in page units.
struct PDFRectangle {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const PDFRectangle&, const PDFRectangle&) = default;
};

struct PDFImageAnalysis {
    // /Width and /Height; 0 when missing and for inline images.
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    PDFRectangle placementBounds;
    // 0 when it cannot be computed.
    double effectiveDPI = 0;
    std::optional<std::int64_t> bitsPerComponent;
    // Only when /ColorSpace is a name.
    std::optional<std::string> colorSpaceName;
    // The image stream's identity, the key of the JPEG evidence; absent for
    // inline images.
    std::optional<std::string> objectIdentity;
    bool isInline = false;
    PDFSingleComponentICCImageState singleComponentICC = PDFSingleComponentICCImageState::none;

    friend bool operator==(const PDFImageAnalysis&, const PDFImageAnalysis&) = default;
};

struct PDFPageAnalysis {
    std::int64_t pageIndex = 0;
    PDFRectangle mediaBox;
    PDFRectangle cropBox;
    std::int64_t rotation = 0;
    double userUnit = 1;
    std::string normalizedText;
    std::int64_t extractedCharacterCount = 0;
    std::int64_t annotationCount = 0;
    std::int64_t linkCount = 0;
    std::vector<PDFImageAnalysis> images;
    bool hasVectorContent = false;
    double paintedVectorAreaRatio = 0;
    bool contentTraversalWasLimited = false;
    PDFPageClassification classification = PDFPageClassification::digital;

    friend bool operator==(const PDFPageAnalysis&, const PDFPageAnalysis&) = default;
};

struct PDFCompressionAnalysis {
    // The analysis format; part of every cache key.
    static constexpr std::int64_t currentRevision = 6;

    PDFCompressionAnalysis(std::int64_t revision, std::int64_t pageCount, std::vector<PDFPageAnalysis> pages,
                           bool hasOutline, bool hasTaggedStructure, bool hasEmbeddedFiles,
                           PDFPreservationDecision preservationDecision, std::optional<std::string> infoCreationDate,
                           std::optional<std::string> infoModificationDate);

    // Set by the analyzer after it made the analysis.
    bool requiresInfoNormalization = false;
    std::map<std::string, PDFJPEGImageEvidence> jpegEvidence;
    std::int64_t revision;
    std::int64_t pageCount;
    // Empty for a protected document.
    std::vector<PDFPageAnalysis> pages;
    bool hasOutline;
    bool hasTaggedStructure;
    bool hasEmbeddedFiles;
    PDFPreservationDecision preservationDecision;
    std::optional<std::string> infoCreationDate;
    std::optional<std::string> infoModificationDate;

    friend bool operator==(const PDFCompressionAnalysis&, const PDFCompressionAnalysis&) = default;

    // The text unchanged when it is a plain PDF date ("D:", 6 to 32
    // characters, only ASCII letters, digits and ' + - :), else absent. Such
    // dates are the only document information that reaches a tool command.
    static std::optional<std::string> validatedPDFDate(const std::optional<std::string>& text);
};

}  // namespace media_compression
