#pragma once
// Whether the inbox may read, retry or change a document. Every road that
// reads or changes a document asks here first, so that an exclusion or a
// paused folder holds everywhere at once. The rules look at the watched
// folders they are handed and nothing else; no file is touched.
#include <optional>
#include <vector>

#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::readable_content {

using Roots = std::vector<document_library::LibraryRoot>;

// The watched folder (enabled or not, either role) whose path contains the
// file and is the longest in characters; the first in `roots` on a tie;
// none for a file outside every watched folder.
std::optional<document_library::LibraryRoot> deepestContainingRoot(const Roots& roots,
                                                                   const support::FileURL& url);
// Not below any folder's exclusions, and its deepest watched folder enabled
// and either an inbox or an archive with plausibility checks. A file in no
// watched folder is readable only when no folder identifier is given.
bool canRead(const Roots& roots, const support::FileURL& url, const std::optional<support::UUID>& rootID);
// A waiting item without an operation whose document may be read.
bool canRetry(const Roots& roots, const document_library::LibraryItem& item);
// Readable, and its deepest folder (if any) allows changes to its files.
bool canModify(const Roots& roots, const document_library::LibraryItem& item);

}  // namespace vaderuzuze::readable_content
