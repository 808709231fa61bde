#pragma once
// Before an operation writes an item that a user decision was made on, it
// proves that the library still holds the item as it was seen: no
// operation began on it meanwhile, it is still open, it still names the same
// file, and it was read from the same content. The file's identity (inode)
// is not compared: a file replaced by the same bytes is the same document.
#include <string>

#include "document_library/library_item.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

// What keeps an item that names an operation from being filed or edited,
// in the user's words: it waits on that operation, or it was filed.
std::string operationHoldsItemSentence(const document_library::LibraryItem& item);

// The stored item with the id of `seen`. Throws the sentence above (as a
// filing message) when it names an operation, RenameFailure sourceChanged
// when there is none, when it is neither ready nor
// review, names another file, or when either item lacks a fingerprint or
// the two differ in digest or byte count; throws the store's errors.
// Blocking: worker thread only.
document_library::LibraryItem checkedStoredItem(document_library::DocumentLibraryStore& store,
                                                const document_library::LibraryItem& seen);

}  // namespace vaderuzuze
