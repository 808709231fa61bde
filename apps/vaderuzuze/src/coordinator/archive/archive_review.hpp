#pragma once
#include <vector>

#include "document_library/library_item.hpp"
#include "document_library/library_item_list.hpp"
#include "document_library/library_root.hpp"

namespace vaderuzuze {

// A ready or review item of a watched archive folder: shown apart from the
// inbox's own work and left out of the actionable count.
bool isArchiveReview(const document_library::LibraryItem& item,
                     const std::vector<document_library::LibraryRoot>& roots);
// How many of the items are such hints.
int archiveReviewCount(const document_library::LibraryItemList& items,
                       const std::vector<document_library::LibraryRoot>& roots);

}  // namespace vaderuzuze
