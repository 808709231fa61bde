/*
 * Maps the two supported PDF tools and their states to the strings used for them, and decides
 * whether a reported version is recent enough. The version check splits the dotted text into
 * numbers and compares them from left to right with the tool's minimum.
 */
#include "media_compression/pdf_compression_tool.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace media_compression {

std::string_view packageName(PDFCompressionTool tool) {
    return tool == PDFCompressionTool::ghostscript ? "ghostscript" : "mupdf";
}

std::string_view executableName(PDFCompressionTool tool) {
    return tool == PDFCompressionTool::ghostscript ? "gs" : "mutool";
}

// The match is exact and uses package names, so "mupdf" is found but the executable name "mutool"
// is not.
std::optional<PDFCompressionTool> pdfCompressionToolFromRawValue(std::string_view raw) {
    for (const PDFCompressionTool tool : kPDFCompressionToolAllCases)
        if (packageName(tool) == raw) return tool;
    return std::nullopt;
}

std::string_view rawValue(PDFCompressionToolState state) {
    switch (state) {
    case PDFCompressionToolState::available: return "available";
    case PDFCompressionToolState::missing: return "missing";
    case PDFCompressionToolState::unsupportedVersion: return "unsupportedVersion";
    case PDFCompressionToolState::missingCapability: return "missingCapability";
    case PDFCompressionToolState::invalidIdentity: return "invalidIdentity";
    }
    // Reached only by a value outside the enumeration.
    return "missing";
}

PDFCompressionToolchain PDFCompressionToolchain::missing(std::optional<support::FileURL> homebrewURL) {
    return {{PDFCompressionTool::ghostscript, std::nullopt, std::nullopt, PDFCompressionToolState::missing, false},
            {PDFCompressionTool::mupdf, std::nullopt, std::nullopt, PDFCompressionToolState::missing, false},
            std::move(homebrewURL),
            std::nullopt};
}

namespace {

// Text that is not wholly a number, or overflows, becomes -1, which sorts below every real
// component.
std::int64_t componentValue(std::string_view piece) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size() || value < 0) return -1;
    return value;
}

std::vector<std::int64_t> components(std::string_view version) {
    std::vector<std::int64_t> values;
    std::size_t start = 0;
    while (start <= version.size()) {
        const std::size_t dot = version.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? version.size() : dot;
        // Empty pieces are skipped, so "10..4" and "10.4." both give 10 and 4.
        if (end > start) values.push_back(componentValue(version.substr(start, end - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return values;
}

}  // namespace

bool PDFCompressionToolVersion::isSupported(PDFCompressionTool tool, std::string_view version) {
    const std::vector<std::int64_t> minimum =
        tool == PDFCompressionTool::ghostscript ? std::vector<std::int64_t>{10, 4} : std::vector<std::int64_t>{1, 28};
    const std::vector<std::int64_t> actual = components(version);
    const std::size_t count = std::max(minimum.size(), actual.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The shorter list is padded with zeros: 10.4 equals 10.4.0. The first difference decides,
        // so 10.05.1 passes the minimum 10.4 and 1.3 fails 1.28, because 3 is less than 28.
        const std::int64_t left = i < actual.size() ? actual[i] : 0;
        const std::int64_t right = i < minimum.size() ? minimum[i] : 0;
        if (left != right) return left > right;
    }
    return true;
}

bool PDFCompressionToolVersion::isSupported() const { return isSupported(tool, value); }

}  // namespace media_compression
