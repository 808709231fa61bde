/*
 * Looks up the executables "mutool" and "gs" in an ordered list of folders and returns a path for
 * each one found. The entries of the given search path come first, the fixed folders after them.
 * Each tool is searched for on its own, so the two can come from different folders, and one that
 * is found nowhere is left empty rather than reported as an error.
 */
#include "media_compression/pdf_compression_tool_paths.hpp"

#include <filesystem>
#include <system_error>

#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "support/file_url.hpp"

namespace media_compression {

namespace {

// A relative folder counts from the working folder, as a file URL made from
// it would.
std::optional<std::string> toolIn(const std::string& folder, std::string_view name,
                                  const PDFCompressionExecutableFileSystem& fileSystem) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    // A folder that cannot be made absolute counts as one without the tool, so the search goes on
    // to the next.
    if (error) return std::nullopt;
    const support::FileURL url = support::FileURL::fromPath(absolute.string(), true).appendingPathComponent(name);
    if (!fileSystem.isExecutableRegular(url)) return std::nullopt;
    return url.path();
}

std::optional<std::string> firstTool(const std::vector<std::string>& folders, std::string_view name,
                                     const PDFCompressionExecutableFileSystem& fileSystem) {
    for (const auto& folder : folders) {
        if (auto path = toolIn(folder, name, fileSystem)) return path;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> PDFCompressionToolPaths::fixedFolders() {
    return {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
}

PDFCompressionToolPaths PDFCompressionToolPaths::discover(const std::optional<std::string>& environmentPath) {
    return discover(environmentPath, fixedFolders());
}

PDFCompressionToolPaths PDFCompressionToolPaths::discover(const std::optional<std::string>& environmentPath,
                                                          const std::vector<std::string>& fixedFolders) {
    std::vector<std::string> folders =
        environmentPath ? PDFCompressionToolDiscovery::searchPathEntries(*environmentPath) : std::vector<std::string>{};
    // Appending keeps the environment's entries ahead: with "/a" in the search path, "/a/gs" wins
    // over "/usr/bin/gs".
    folders.insert(folders.end(), fixedFolders.begin(), fixedFolders.end());
    const SystemPDFCompressionExecutableFileSystem fileSystem;
    return {firstTool(folders, "mutool", fileSystem), firstTool(folders, "gs", fileSystem)};
}

}  // namespace media_compression
