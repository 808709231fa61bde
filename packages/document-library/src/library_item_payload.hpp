#pragma once
// An item from its stored payload. Reading the whole library decodes every
// row, and building a Json tree for each dominated that: a payload in the
// form the program writes (and the usual variations of it) is read straight
// into the item instead. The result is always what
// LibraryItem::fromJson(support::decodeJson(payload)) gives, item or error.
#include <optional>
#include <string_view>

#include "document_library/library_item.hpp"

namespace document_library {

LibraryItem decodeLibraryItemPayload(std::string_view payload);

// The direct reading alone: the item, or nothing where it leaves the
// payload to the Json decoder (anything unusual, and every error).
std::optional<LibraryItem> readLibraryItemDirectly(std::string_view payload);

}  // namespace document_library
