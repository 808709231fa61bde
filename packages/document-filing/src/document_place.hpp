#pragma once
// What undo must know before a filed file goes: that a missing output was
// really removed by the user, and that the document's bytes stay somewhere
// the user can find them.
#include <vector>

#include "document_filing/filing_records.hpp"

namespace document_filing {

// Whether the step's output was removed by the user: nothing is at its
// name, and the folder it was filed into is still there, on the volume it
// was filed to. A missing name in a folder that is gone or was unmounted
// proves nothing: that fails with destinationFolderUnavailable. An entry
// that cannot be examined is passed up.
bool outputRemovedByUser(const FilingStep& step);

// Whether the file at `url` holds what a move step moved: the bytes it was
// filed with, or those the move carried where an editor saved over the
// document while it was being filed.
bool carriesMovedBytes(const FilingStep& step, const support::FileURL& url);

// Before undo removes any of the operation's files: a regular file must
// stand in the document's place (the document, or whatever the user saved
// there). Where nothing does, the document is written back there from a
// file of the operation's own whose bytes are proven (a filed copy, one in
// its undo quarantine or a staged copy; the document's own bytes before a
// compressed copy): into a new hidden sibling, synced, its digest checked,
// then renamed exclusively into place. With no such file there is nothing
// undo could remove. Fails, with the document's place untouched, where the
// place is taken by something that is not a file, its folder is gone, or
// the copy cannot be written.
void keepDocumentInItsPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps);

}  // namespace document_filing
