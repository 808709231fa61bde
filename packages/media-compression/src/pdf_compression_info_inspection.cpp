#include <optional>
#include <string>
#include <string_view>

#include "media_compression/pdf_compression_analyzer.hpp"

namespace media_compression::PDFCompressionInfoInspection {

namespace {
constexpr std::size_t kMaximumInspectedEntries = 4096;
}

bool requiresNormalization(const std::optional<pdfmodel::PdfObj>& info) {
    if (!info) return false;
    const auto entries = pdfmodel::rawEntries(*info);
    if (!entries || entries->size() > kMaximumInspectedEntries) return false;
    for (const auto& [key, value] : *entries) {
        // Fetched again by its key, as a writer would read it.
        const auto fetched = info->get(key);
        if (fetched && fetched->is(pdfmodel::PdfType::null)) return true;
    }
    return false;
}

std::optional<std::string> infoDate(const std::optional<pdfmodel::PdfObj>& info, std::string_view key) {
    if (!info) return std::nullopt;
    const auto value = info->get(key);
    if (!value) return std::nullopt;
    // The raw bytes decide before any decoding: a UTF-16 date is no date.
    auto bytes = value->stringBytes();
    if (!bytes) return std::nullopt;
    for (const char byte : *bytes)
        if (static_cast<unsigned char>(byte) >= 0x80) return std::nullopt;
    return PDFCompressionAnalysis::validatedPDFDate(std::move(bytes));
}

}  // namespace media_compression::PDFCompressionInfoInspection
