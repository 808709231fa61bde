#pragma once
// Where mutool and gs lie on a search path, for callers that want the bare
// paths without probing the tools (the engine itself discovers and probes
// them through PDFCompressionToolDiscovery).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media_compression {

struct PDFCompressionToolPaths {
    // Searched after the search path's own folders, in this order.
    static std::vector<std::string> fixedFolders();

    // The search path split at ":" (empty entries dropped), then the fixed
    // folders; for each tool the first folder holding a regular file, after
    // links are followed, that the user may execute. A folder named like
    // the tool is no tool.
    static PDFCompressionToolPaths discover(const std::optional<std::string>& environmentPath);
    static PDFCompressionToolPaths discover(const std::optional<std::string>& environmentPath,
                                            const std::vector<std::string>& fixedFolders);

    // Absolute paths; none when no folder holds the tool.
    std::optional<std::string> mutool;
    std::optional<std::string> ghostscript;

    friend bool operator==(const PDFCompressionToolPaths&, const PDFCompressionToolPaths&) = default;
};

}  // namespace media_compression
