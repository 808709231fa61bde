#pragma once
#include "document_library/library_item.hpp"

namespace vaderuzuze {

// An ignored item's reason for being ignored: the stored one, or, for items
// stored before there was one, the one its reason text stands for; anything
// else was ignored by the user.
document_library::LibraryIgnoreReason effectiveIgnoreReason(const document_library::LibraryItem& item);

}  // namespace vaderuzuze
