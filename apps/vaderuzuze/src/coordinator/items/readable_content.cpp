// Whether the inbox may read a document at all. Every road that reads or
// changes a document asks here first, so that an exclusion or a paused
// folder holds everywhere at once.
#include <algorithm>
#include <string>

#include "coordinator/inbox_coordinator.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {

using document_library::LibraryItemState;
using document_library::LibraryRootRole;

std::optional<InboxCoordinator::LibraryRoot> InboxCoordinator::deepestContainingRoot(
    const std::vector<LibraryRoot>& roots, const support::FileURL& url) {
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

bool InboxCoordinator::canReadContent(const support::FileURL& url,
                                      const std::optional<support::UUID>& rootID) const {
    const std::string path = support::standardizedPath(url.path());
    // An exclusion of any folder holds, also when another watched folder
    // contains the file.
    for (const auto& root : state_.roots())
        for (const auto& excluded : root.excludedPaths)
            if (support::hasComponentPrefix(support::standardizedPath(excluded.path()), path))
                return false;

    const auto folder = deepestContainingRoot(state_.roots(), url);
    if (!folder) return !rootID.has_value();
    if (!folder->enabled) return false;
    if (folder->role == LibraryRootRole::inbox) return true;
    return folder->archivePlausibilityEnabled;
}

bool InboxCoordinator::canRetry(const LibraryItem& item) const {
    return item.state == LibraryItemState::waiting && !item.operationID &&
           canReadContent(item.sourceURL, item.rootID);
}

}  // namespace vaderuzuze
