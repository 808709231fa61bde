#pragma once
// The text that names the two files of an exact-copy confirmation whatever
// their order.
#include <string>

#include "document_library/exact_copy_confirmation.hpp"

namespace document_library {

// Each side is the path, U+0000 and the revision; the two sides in
// ascending order, joined by U+0001. The key holds both control characters
// and must be bound with its full length.
std::string exactCopyPairKey(const ExactCopyConfirmation& confirmation);

}  // namespace document_library
