/*
 * Converts the compression settings to and from JSON and maps profiles to modes. Encoding writes a
 * mode, a flag and a suffix, while decoding reads each field separately and replaces an unreadable
 * one with a default. A record without a readable mode may still name a profile, which `modeOf`
 * turns into a mode.
 */
#include "media_compression/pdf_compression_settings.hpp"

#include "media_compression/pdf_compression_profile.hpp"
#include "support/json.hpp"

namespace media_compression {

namespace {
// These strings are what decoding accepts, so renaming one makes stored records with the old text
// fall back.
constexpr support::EnumCase<PDFCompressionMode> kModeCases[] = {
    {PDFCompressionMode::automatic, "automatic"},
    {PDFCompressionMode::smallerFile, "smallerFile"},
    {PDFCompressionMode::maximumQuality, "maximumQuality"},
    {PDFCompressionMode::extreme, "extreme"},
};
constexpr support::EnumCase<PDFCompressionProfile> kProfileCases[] = {
    {PDFCompressionProfile::recommended, "recommended"},
    {PDFCompressionProfile::highQuality, "highQuality"},
    {PDFCompressionProfile::extreme, "extreme"},
    {PDFCompressionProfile::scans, "scans"},
};
}  // namespace

// Gives for example "automatic|true". The file suffix is not included, so settings that differ
// only in the suffix share a signature.
std::string PDFCompressionSettings::signature() const {
    return std::string(rawValue(mode)) + "|" + (keepSmaller ? "true" : "false");
}

support::Json encodePDFCompressionSettings(const PDFCompressionSettings& settings) {
    support::Json coded = support::Json::object();
    coded["mode"] = std::string(rawValue(settings.mode));
    coded["keepSmaller"] = settings.keepSmaller;
    coded["fileSuffix"] = settings.fileSuffix;
    return coded;
}

// A value that is not an object throws to the caller, because that check stands outside the field
// fallbacks.
PDFCompressionSettings decodePDFCompressionSettings(const support::Json& coded) {
    support::requireObject(coded, "PDFCompressionSettings");
    PDFCompressionSettings settings;
    // Each field on its own: the strict readers throw, and a bad field
    // falls back instead of failing the whole record.
    try {
        settings.mode = support::requireEnum(coded, "mode", kModeCases);
    } catch (const support::Error&) {
        try {
            // Reached only when "mode" is missing or unreadable. A record with just "profile":
            // "highQuality" decodes to `maximumQuality`.
            settings.mode = modeOf(support::requireEnum(coded, "profile", kProfileCases));
        } catch (const support::Error&) {
            settings.mode = PDFCompressionMode::automatic;
        }
    }
    try {
        settings.keepSmaller = support::requireBool(coded, "keepSmaller");
    } catch (const support::Error&) {
        settings.keepSmaller = true;
    }
    try {
        settings.fileSuffix = support::requireString(coded, "fileSuffix");
    } catch (const support::Error&) {
        settings.fileSuffix = "_compressed";
    }
    return settings;
}

std::string_view rawValue(PDFCompressionProfile profile) { return support::rawValue(profile, kProfileCases); }

std::optional<PDFCompressionProfile> pdfCompressionProfileFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kProfileCases);
}

// The mapping is not one to one: `recommended` and `scans` both give `automatic`, and the profile
// `extreme` gives `smallerFile`, not the mode `extreme`.
PDFCompressionMode modeOf(PDFCompressionProfile profile) {
    switch (profile) {
    case PDFCompressionProfile::recommended: return PDFCompressionMode::automatic;
    case PDFCompressionProfile::highQuality: return PDFCompressionMode::maximumQuality;
    case PDFCompressionProfile::extreme: return PDFCompressionMode::smallerFile;
    case PDFCompressionProfile::scans: return PDFCompressionMode::automatic;
    }
    // Covers a value outside the named enumerators, which an enum variable can still hold.
    return PDFCompressionMode::automatic;
}

}  // namespace media_compression
