#pragma once
// What undo must know before a filed file goes: that a missing output was
// really removed by the user, and that the document's bytes stay somewhere
// the user can find them.
#include <optional>
#include <string>
#include <vector>

#include "document_filing/filing_records.hpp"

namespace document_filing {

// The identity of a folder as the records keep it (which file system, which
// folder on it); none where it cannot be read.
std::optional<std::string> folderIdentity(const support::FileURL& folder);

// Whether the step's output was removed by the user: nothing is at its
// name, and the folder it was filed into is still there, on the file
// system it was filed to (recognised by what survives a remount; records
// made before that was kept compare the device). A missing name in a
// folder that is gone, unmounted or on another file system proves nothing:
// that fails with destinationFolderUnavailable. An entry that cannot be
// examined is passed up.
bool outputRemovedByUser(const FilingStep& step);

// Whether the file at `url` holds what a move step moved: the bytes it was
// filed with, or those the move carried where an editor saved over the
// document while it was being filed.
bool carriesMovedBytes(const FilingStep& step, const support::FileURL& url);

// The folder the document was filed from, where undo puts it back: there,
// a folder, and (where the filing recorded it) that very folder on the same
// file system, not a bare mount point or a folder made anew. Fails with
// documentFolderUnavailable.
void requireFolderFiledFrom(const FilingOperation& operation);

// Inside a handler: a system's refusal while the document is put back into
// its folder becomes documentNotWrittenBack naming that folder; the
// engine's own errors pass as they are.
[[noreturn]] void rethrowAsNotWrittenBack(const support::FileURL& folder);

// Whether the document's own bytes stand in its place: a regular file there
// holds the digest it was filed with, the bytes its move carried, or the
// bytes of a filed copy (what undo writes back where only a compressed
// copy was left). A file is the document only by its bytes.
bool documentBytesInPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps);

// Before undo removes any file of the operation's own that holds the filed
// bytes, and again right before each one goes: the document's own bytes
// must stand in its place. Where nothing does, the document is written
// back there from a file of the operation's own whose bytes are proven (a
// filed copy, one in its undo quarantine or a staged copy; the document's
// own bytes before a compressed copy): into a new hidden sibling, synced,
// its digest checked, then renamed exclusively into place; only into the
// folder it was filed from, on the same file system. A hidden sibling an
// interrupted write-back left is finished, or removed where it is not the
// only file holding the document. Answers whether the document's bytes
// stand in its place; false only where no file of the operation's own
// holds filed bytes, so nothing is left that undo could remove. Fails,
// touching nothing, where another file or a folder stands in the place
// (documentPlaceTaken), the folder is not the one filed from
// (documentFolderUnavailable), or the copy cannot be written
// (documentNotWrittenBack).
bool keepDocumentInItsPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps);

}  // namespace document_filing
