#include "coordinator/items/readable_content.hpp"

namespace vaderuzuze::readable_content {

// What the inbox may not read it may not change either, and a watched
// folder that allows no changes keeps its files where and as they are.
bool canModify(const Roots& roots, const document_library::LibraryItem& item) {
    if (!canRead(roots, item.sourceURL, item.rootID)) return false;
    const auto folder = deepestContainingRoot(roots, item.sourceURL);
    return !folder || folder->allowsMutations;
}

}  // namespace vaderuzuze::readable_content
