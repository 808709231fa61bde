#pragma once
// The sweep of the working folders that compressed filings killed midway
// left in the temporary folder, with the library's word on what is still
// needed: while an operation is open (neither completed nor undone), the
// working folder its steps copy from stays, since its compressed copy is
// the source those steps name and the proof that a half-written copy is
// the operation's own. A later sweep, once the operation is settled,
// removes it.

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

// Blocking. Removes this user's working folders that no live filing holds,
// but those an open operation takes its copies from; returns how many it
// removed. Removes nothing when the library cannot be read. Never throws.
int removeSettledWorkingFolders(document_library::DocumentLibraryStore& store) noexcept;

}  // namespace vaderuzuze
