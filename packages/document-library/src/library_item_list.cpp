/*
 * Stores each item behind its own shared pointer to const, moving it out of the vector passed in,
 * and gives callers independent copies on request.
 */
#include "document_library/library_item_list.hpp"

#include <utility>

namespace document_library {

LibraryItemList::LibraryItemList(std::vector<LibraryItem> items) {
    items_.reserve(items.size());
    for (auto& item : items) items_.push_back(std::make_shared<const LibraryItem>(std::move(item)));
}

std::vector<LibraryItem> LibraryItemList::copies() const {
    std::vector<LibraryItem> copied;
    copied.reserve(items_.size());
    for (const auto& item : items_) copied.push_back(*item);
    return copied;
}

}  // namespace document_library
