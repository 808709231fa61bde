#pragma once
// The one way any engine renames a document: never replacing an entry.
#include <string>

namespace support {

// renameat2(RENAME_NOREPLACE), the table's renameNoReplace. Returns 0 or an
// errno: EEXIST when the target exists, EXDEV across volumes, and ENOTSUP
// where the file system cannot rename exclusively (the kernel says EINVAL;
// stored failure texts and user messages know ENOTSUP's text).
// There is no fallback.
int renameExclusive(const std::string& from, const std::string& to);
// The same, each name taken relative to a folder descriptor, so that a
// rename inside a held folder cannot be redirected through a swapped path.
int renameExclusive(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// renameExclusive, then the sync of the target's folder, so that the new
// name survives a crash (the folder the name left is not synced). 0, or an
// errno: the rename's, with nothing changed, or that of opening or syncing
// the folder, with the entry renamed already.
int renameExclusiveDurably(const std::string& from, const std::string& to);

// Whether a folder's file system can do this at all is answered, without
// writing anything, by exclusive_rename_volumes.hpp.

// A move that never replaces an entry, also for case-only renames: when the
// target name reaches the very file being moved (a case-insensitive folder),
// the plain rename is safe; a distinct target fails with Cocoa 516. Other
// failures throw the platform's write error with the errno underneath.
void moveItemNoReplace(const std::string& from, const std::string& to);

}  // namespace support
