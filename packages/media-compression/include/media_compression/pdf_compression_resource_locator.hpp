#pragma once
// The MuPDF scripts some strategies run ("mutool run"), found as resources
// ("<name>.js" in "Resources/" of the bundle
// "media-compression_MediaCompression.bundle"), never compiled in. The main
// bundle's resources are "<program folder>/../share/vaderuzuze/"; the
// module's own bundle is the bundle-shaped folder of the package's source
// tree, since the project installs nothing. A missing script is an absent
// URL; the planner leaves out what needs it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_url.hpp"

namespace media_compression::PDFCompressionResourceLocator {

inline constexpr std::string_view bundleName = "media-compression_MediaCompression.bundle";
inline constexpr std::string_view scriptExtension = "js";
inline constexpr std::string_view scriptSubdirectory = "Resources";

using Fallback = std::function<std::optional<support::FileURL>()>;

// "<folder of /proc/self/exe>/../share/vaderuzuze/", when it is a folder.
std::optional<support::FileURL> mainBundleResourceDirectory();
// The package's bundle-shaped folder, fixed when the engine is compiled.
support::FileURL moduleBundle();

std::optional<support::FileURL> normalizeInfoScriptURL();
std::optional<support::FileURL> normalizeBilevelImagesScriptURL();
std::optional<support::FileURL> recompressStreamsScriptURL();
std::optional<support::FileURL> recompressICCGrayJPEGScriptURL();
// Searches the bundle nested in `resourceDirectory` (absent: the main
// bundle's resources); without that folder, without the nested bundle, or
// when the nested bundle lacks the script, the result is `fallback()`
// (absent: the module's own bundle).
std::optional<support::FileURL> downsampleSoftMasksScriptURL(
    const std::optional<support::FileURL>& resourceDirectory = mainBundleResourceDirectory(),
    const Fallback& fallback = {});

// The one rule of the first four lookups: the bundle nested in
// `resourceDirectory` when that folder exists and holds the bundle, else
// `moduleBundleURL`; the script is looked for in the one bundle chosen,
// never in both.
std::optional<support::FileURL> scriptURL(std::string_view name,
                                          const std::optional<support::FileURL>& resourceDirectory,
                                          const support::FileURL& moduleBundleURL);
// The script in `bundle`, when it is a regular file there.
std::optional<support::FileURL> scriptInBundle(std::string_view name, const support::FileURL& bundle);

}  // namespace media_compression::PDFCompressionResourceLocator
