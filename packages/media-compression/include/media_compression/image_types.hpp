#pragma once
// The image type identifiers the re-encoder speaks of, and what this build
// knows of each: the stand-in for the platform's uniform type identifiers.
// Only JPEG and PNG are read and written here.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "media_compression/image_output_format.hpp"

namespace media_compression {

inline constexpr std::string_view kJPEGImageType = "public.jpeg";
inline constexpr std::string_view kPNGImageType = "public.png";
inline constexpr std::string_view kWebPImageType = "org.webmproject.webp";
inline constexpr std::string_view kAVIFImageType = "public.avif";
inline constexpr std::string_view kHEICImageType = "public.heic";

// The types this build has an encoder for: JPEG and PNG.
std::set<std::string> writableImageTypes();

// Whether the identifier names a type this build knows at all.
bool isKnownImageType(std::string_view type);
// JPEG, WebP, AVIF and HEIC; not PNG and the rest.
bool isLossyImageType(std::string_view type);
// "jpeg", "png", ...; empty when the type names none.
std::string_view preferredFilenameExtension(std::string_view type);
// jpeg, png, webp or avif; none for any other type.
std::optional<OutputFormat> detectedOutputFormat(std::string_view type);

}  // namespace media_compression
