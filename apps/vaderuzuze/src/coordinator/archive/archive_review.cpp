/*
 * Picks out the open items that belong to an archive root and counts them, with one test behind
 * both answers.
 */
#include "coordinator/archive/archive_review.hpp"

#include <algorithm>

namespace vaderuzuze {

bool isArchiveReview(const document_library::LibraryItem& item,
                     const std::vector<document_library::LibraryRoot>& roots) {
    using document_library::LibraryItemState;
    if (item.state != LibraryItemState::ready && item.state != LibraryItemState::review) return false;
    // An item without a root belongs to no archive, and the comparison below dereferences the id.
    if (!item.rootID) return false;
    return std::any_of(roots.begin(), roots.end(), [&](const document_library::LibraryRoot& root) {
        return root.id == *item.rootID && root.role == document_library::LibraryRootRole::archive;
    });
}

// Each item is checked against the roots anew, so the cost grows with items times roots.
int archiveReviewCount(const document_library::LibraryItemList& items,
                       const std::vector<document_library::LibraryRoot>& roots) {
    return static_cast<int>(std::count_if(items.begin(), items.end(), [&roots](const auto& item) {
        return isArchiveReview(item, roots);
    }));
}

}  // namespace vaderuzuze
