#pragma once
// The two outside tools the engine runs, what probing found of each, and
// the pair of findings the planner chooses strategies from.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_url.hpp"

namespace media_compression {

enum class PDFCompressionTool { ghostscript, mupdf };

inline constexpr std::array<PDFCompressionTool, 2> kPDFCompressionToolAllCases = {PDFCompressionTool::ghostscript,
                                                                                 PDFCompressionTool::mupdf};

// "ghostscript" or "mupdf": also the Homebrew formula.
std::string_view packageName(PDFCompressionTool tool);
inline std::string_view rawValue(PDFCompressionTool tool) { return packageName(tool); }
// "gs" or "mutool".
std::string_view executableName(PDFCompressionTool tool);
// Exactly "ghostscript" or "mupdf"; anything else ("native" too) is none.
std::optional<PDFCompressionTool> pdfCompressionToolFromRawValue(std::string_view raw);

enum class PDFCompressionToolState { available, missing, unsupportedVersion, missingCapability, invalidIdentity };

std::string_view rawValue(PDFCompressionToolState state);

struct PDFCompressionToolInstallation {
    PDFCompressionTool tool = PDFCompressionTool::ghostscript;
    // Links resolved; none only when missing.
    std::optional<support::FileURL> executableURL;
    // As parsed from the version probe, e.g. "10.04.0".
    std::optional<std::string> version;
    PDFCompressionToolState state = PDFCompressionToolState::missing;
    // Only asked of a tool that was found but failed a check.
    bool isManagedByHomebrew = false;
    friend bool operator==(const PDFCompressionToolInstallation&, const PDFCompressionToolInstallation&) = default;
};

struct PDFCompressionToolchain {
    PDFCompressionToolInstallation ghostscript;
    PDFCompressionToolInstallation mupdf;
    // The brew executable as found (its links kept).
    std::optional<support::FileURL> homebrewURL;
    // Asked of brew only when a tool was not found before the fallback.
    std::optional<support::FileURL> homebrewPrefixURL;

    const PDFCompressionToolInstallation& operator[](PDFCompressionTool tool) const {
        return tool == PDFCompressionTool::ghostscript ? ghostscript : mupdf;
    }
    bool isReady() const {
        return ghostscript.state == PDFCompressionToolState::available &&
               mupdf.state == PDFCompressionToolState::available;
    }
    static PDFCompressionToolchain missing(std::optional<support::FileURL> homebrewURL);
    friend bool operator==(const PDFCompressionToolchain&, const PDFCompressionToolchain&) = default;
};

// The lowest versions the engine's strategies rely on: Ghostscript 10.4,
// MuPDF 1.28. Components compare as numbers; one that is not an ASCII
// decimal integer counts as -1, a missing one as 0.
struct PDFCompressionToolVersion {
    PDFCompressionTool tool = PDFCompressionTool::ghostscript;
    std::string value;
    static PDFCompressionToolVersion ghostscript(std::string text) { return {PDFCompressionTool::ghostscript, std::move(text)}; }
    static PDFCompressionToolVersion mupdf(std::string text) { return {PDFCompressionTool::mupdf, std::move(text)}; }
    bool isSupported() const;
    static bool isSupported(PDFCompressionTool tool, std::string_view version);
};

}  // namespace media_compression
