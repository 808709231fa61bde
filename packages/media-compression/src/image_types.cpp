/*
 * Answers from one small table whether an image type is known, whether it is lossy and which
 * extension it takes. Being in the table does not make a type writable; that set holds only JPEG
 * and PNG.
 */
#include "media_compression/image_types.hpp"

namespace media_compression {

namespace {
struct KnownType {
    std::string_view identifier;
    std::string_view extension;
    bool lossy;
};
constexpr KnownType kKnownTypes[] = {
    {kJPEGImageType, "jpeg", true},
    {kPNGImageType, "png", false},
    {kWebPImageType, "webp", true},
    {kAVIFImageType, "avif", true},
    {kHEICImageType, "heic", true},
};

// The result points into the constant table and so stays valid; null means unknown, which the
// callers turn into false or an empty extension.
const KnownType* known(std::string_view type) {
    for (const auto& entry : kKnownTypes)
        if (entry.identifier == type) return &entry;
    return nullptr;
}
}  // namespace

std::set<std::string> writableImageTypes() {
    return {std::string(kJPEGImageType), std::string(kPNGImageType)};
}

bool isKnownImageType(std::string_view type) { return known(type) != nullptr; }

bool isLossyImageType(std::string_view type) {
    const auto* entry = known(type);
    return entry != nullptr && entry->lossy;
}

std::string_view preferredFilenameExtension(std::string_view type) {
    const auto* entry = known(type);
    return entry != nullptr ? entry->extension : std::string_view();
}

// HEIC is in the table but has no output format, so it gives nullopt like an unknown type.
std::optional<OutputFormat> detectedOutputFormat(std::string_view type) {
    if (type == kJPEGImageType) return OutputFormat::jpeg;
    if (type == kPNGImageType) return OutputFormat::png;
    if (type == kWebPImageType) return OutputFormat::webp;
    if (type == kAVIFImageType) return OutputFormat::avif;
    return std::nullopt;
}

}  // namespace media_compression
