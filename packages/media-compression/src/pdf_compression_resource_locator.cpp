/*
 * Finds helper scripts on disk, preferring a bundle nested in the installed program's resource
 * folder over the module bundle whose path is fixed at build time. Most lookups settle on one
 * bundle and search only that; the soft mask lookup goes on to a second source if the nested
 * bundle lacks the script. Files and folders are checked at lookup time, and a missing one gives
 * an empty result, not an exception.
 */
#include "media_compression/pdf_compression_resource_locator.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace media_compression::PDFCompressionResourceLocator {
namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; isRegularFile treats
// links to files alike.
bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<support::FileURL> nestedBundle(const std::optional<support::FileURL>& resourceDirectory) {
    if (!resourceDirectory || !isFolder(resourceDirectory->path())) return std::nullopt;
    const support::FileURL bundle = resourceDirectory->appendingPathComponent(bundleName, true);
    if (!isFolder(bundle.path())) return std::nullopt;
    return bundle;
}

std::optional<support::FileURL> mainLookup(std::string_view name) {
    return scriptURL(name, mainBundleResourceDirectory(), moduleBundle());
}

}  // namespace

std::optional<support::FileURL> mainBundleResourceDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::nullopt;
    const support::FileURL program = support::FileURL::fromPath(std::string(buffer, static_cast<std::size_t>(length)));
    // A program at /opt/app/bin/tool gives /opt/app/share/vaderuzuze: standardizing folds the ..
    // away.
    const support::FileURL resources = program.deletingLastPathComponent()
                                           .appendingPathComponent("..", true)
                                           .appendingPathComponent("share", true)
                                           .appendingPathComponent("vaderuzuze", true)
                                           .standardized();
    if (!isFolder(resources.path())) return std::nullopt;
    return support::FileURL::fromPath(resources.path(), true);
}

support::FileURL moduleBundle() { return support::FileURL::fromPath(VZ_MEDIA_COMPRESSION_MODULE_BUNDLE, true); }

std::optional<support::FileURL> scriptInBundle(std::string_view name, const support::FileURL& bundle) {
    const support::FileURL script = bundle.appendingPathComponent(scriptSubdirectory, true)
                                        .appendingPathComponent(std::string(name) + "." + std::string(scriptExtension));
    if (!isRegularFile(script.path())) return std::nullopt;
    return script;
}

std::optional<support::FileURL> scriptURL(std::string_view name,
                                          const std::optional<support::FileURL>& resourceDirectory,
                                          const support::FileURL& moduleBundleURL) {
    // Once a nested bundle exists its answer is final: a script missing there is not looked for in
    // the module bundle, so scripts from two bundles are not mixed.
    if (const auto bundle = nestedBundle(resourceDirectory)) return scriptInBundle(name, *bundle);
    return scriptInBundle(name, moduleBundleURL);
}

std::optional<support::FileURL> normalizeInfoScriptURL() { return mainLookup("normalize-info"); }
std::optional<support::FileURL> normalizeBilevelImagesScriptURL() { return mainLookup("normalize-bilevel-images"); }
std::optional<support::FileURL> recompressStreamsScriptURL() { return mainLookup("recompress-streams"); }
std::optional<support::FileURL> recompressICCGrayJPEGScriptURL() { return mainLookup("recompress-icc-gray-jpeg"); }

std::optional<support::FileURL> downsampleSoftMasksScriptURL(const std::optional<support::FileURL>& resourceDirectory,
                                                             const Fallback& fallback) {
    // Unlike scriptURL, a nested bundle without this script does not end the search.
    if (const auto bundle = nestedBundle(resourceDirectory))
        if (auto script = scriptInBundle("downsample-soft-masks", *bundle)) return script;
    // A given fallback replaces the module bundle altogether, and its answer is returned as it is.
    if (fallback) return fallback();
    return scriptInBundle("downsample-soft-masks", moduleBundle());
}

}  // namespace media_compression::PDFCompressionResourceLocator
