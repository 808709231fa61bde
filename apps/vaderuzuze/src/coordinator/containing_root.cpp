/*
 * Sorts files into watched folders and ignored items into reasons, from the values handed in
 * alone. Both path checks standardize the two sides before comparing them.
 */
#include "coordinator/containing_root.hpp"

#include <cstddef>
#include <string>

#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {

using document_library::LibraryIgnoreReason;
using document_library::LibraryRoot;

// The result points into `roots`, so it is valid only while that vector is neither changed nor
// destroyed.
const LibraryRoot* deepestContainingRoot(const support::FileURL& file,
                                         const std::vector<LibraryRoot>& roots) {
    const std::string path = file.standardized().path();
    const LibraryRoot* deepest = nullptr;
    std::size_t deepestLength = 0;
    for (const auto& root : roots) {
        if (!support::hasComponentPrefix(root.url.standardized().path(), path)) continue;
        const std::size_t length = support::graphemeCount(root.url.path());
        // For /a/b/c.pdf with roots /a and /a/b, both match; lengths 2 and 4 make /a/b win in
        // either order.
        if (!deepest || length > deepestLength) {
            deepest = &root;
            deepestLength = length;
        }
    }
    return deepest;
}

bool liesInExcludedFolder(const support::FileURL& file, const std::vector<LibraryRoot>& roots) {
    const std::string path = file.standardized().path();
    for (const auto& root : roots)
        for (const auto& excluded : root.excludedPaths)
            if (support::hasComponentPrefix(excluded.standardized().path(), path)) return true;
    return false;
}

LibraryIgnoreReason effectiveIgnoreReason(const document_library::LibraryItem& item) {
    if (item.ignoreReason) return *item.ignoreReason;
    // The match is exact: an item without a stored reason whose text differs by one character
    // counts as ignored by the user.
    if (item.reason == "Archivbestand \u00B7 keine automatische Pr\u00FCfung")
        return LibraryIgnoreReason::archiveInventory;
    if (item.reason == "Beobachtung entfernt \u00B7 Datei unver\u00E4ndert")
        return LibraryIgnoreReason::observationRemoved;
    return LibraryIgnoreReason::user;
}

}  // namespace vaderuzuze
