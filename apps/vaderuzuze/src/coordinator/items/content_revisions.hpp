#pragma once
// A new stamp alone does not make a new document: touching a file or
// replacing it by an identical copy changes the stamp but not the content.
// Such an item keeps what the user and the workflows attached to it.
#include <functional>
#include <optional>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/library_item.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

// How a document's content fingerprint is taken. Empty: the renaming
// core's capture behind the document size limit; tests wrap it to change
// the file while it is hashed.
using FingerprintCapture = std::function<file_renaming::RenameFingerprint(const support::FileURL&)>;

// The stored item moved onto the file's new stamp, with everything attached
// to it kept, when the file still holds the content the item was read from
// (same digest and size; a new inode does not count); none when the content
// differs or the item has no fingerprint (then the file is not opened).
// Throws the errors of reading the file, DocumentReadingError tooLarge
// before hashing a file above the limit, and RenameFailure sourceChanged
// when the file changed while it was hashed. Blocking: worker thread only.
std::optional<document_library::LibraryItem> preservingUnchangedContent(
    const document_library::LibraryItem& item, const ObservedPDF& observed,
    const FingerprintCapture& capture = {});

}  // namespace vaderuzuze
