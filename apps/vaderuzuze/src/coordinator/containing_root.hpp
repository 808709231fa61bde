#pragma once
// Which watched folder a file belongs to, by path alone.
#include <vector>

#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

// Among all watched folders (enabled or not, either role) whose path begins
// the file's, the one with the longest path in characters; on equal length
// the first in `roots`. Null when none contains the file.
const document_library::LibraryRoot* deepestContainingRoot(
    const support::FileURL& file, const std::vector<document_library::LibraryRoot>& roots);

// Whether the file lies at or below an excluded folder of any watched folder.
bool liesInExcludedFolder(const support::FileURL& file,
                          const std::vector<document_library::LibraryRoot>& roots);

// An ignored item's reason for being ignored: the stored one, or, for items
// stored before there was one, the one its reason text stands for.
document_library::LibraryIgnoreReason effectiveIgnoreReason(const document_library::LibraryItem& item);

}  // namespace vaderuzuze
