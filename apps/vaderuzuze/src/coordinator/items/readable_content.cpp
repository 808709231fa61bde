/*
 * Decides from path components alone which watched folder governs a document and whether that
 * folder lets it be read. Exclusions are tried first and across all folders; only then does the
 * deepest containing folder settle the answer by its own switches. The retry check adds the item's
 * state on top of that.
 */
#include "coordinator/items/readable_content.hpp"

#include <string>

#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze::readable_content {

using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;

// Paused folders compete too, so an inner one overrides its parent: with /a enabled and /a/b
// paused, /a/b/x.pdf is governed by /a/b and canRead refuses it.
std::optional<LibraryRoot> deepestContainingRoot(const Roots& roots, const support::FileURL& url) {
    const std::string path = support::standardizedPath(url.path());
    const LibraryRoot* deepest = nullptr;
    std::size_t deepestLength = 0;
    for (const auto& root : roots) {
        const std::string rootPath = support::standardizedPath(root.url.path());
        if (!support::hasComponentPrefix(rootPath, path)) continue;
        // Measured in user-perceived characters, as the folder order is; a
        // tie keeps the folder that comes first.
        const std::size_t length = support::graphemeCount(root.url.path());
        if (deepest == nullptr || length > deepestLength) {
            deepest = &root;
            deepestLength = length;
        }
    }
    if (deepest == nullptr) return std::nullopt;
    return *deepest;
}

bool canRead(const Roots& roots, const support::FileURL& url, const std::optional<support::UUID>& rootID) {
    const std::string path = support::standardizedPath(url.path());
    // An exclusion of any folder holds, also when another watched folder
    // contains the file.
    for (const auto& root : roots)
        for (const auto& excluded : root.excludedPaths)
            if (support::hasComponentPrefix(support::standardizedPath(excluded.path()), path))
                return false;

    const auto folder = deepestContainingRoot(roots, url);
    // Only the presence of the identifier counts: an item that names a folder but lies in none of
    // the given ones is refused.
    if (!folder) return !rootID.has_value();
    if (!folder->enabled) return false;
    if (folder->role == LibraryRootRole::inbox) return true;
    return folder->archivePlausibilityEnabled;
}

bool canRetry(const Roots& roots, const document_library::LibraryItem& item) {
    return item.state == LibraryItemState::waiting && !item.operationID &&
           canRead(roots, item.sourceURL, item.rootID);
}

}  // namespace vaderuzuze::readable_content
