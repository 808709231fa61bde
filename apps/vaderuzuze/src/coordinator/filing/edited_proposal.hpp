#pragma once
// The worker step of saving a proposal the user edited: the stored item and
// its file proven unchanged, then the edited name and folders stored as a
// manual proposal (no profile, never filed automatically) and the item in
// review. Nothing on disk is touched.
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/file_url.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

struct EditedProposal {
    document_library::LibraryItem item;  // as the caller saw it
    std::string name;
    std::vector<support::FileURL> destinations;
    bool retainSource = true;
    bool compression = false;
};

// Throws RenameFailure sourceChanged when the item or its content changed,
// the errors of looking the file up and of the store. Blocking.
void saveEditedProposal(document_library::DocumentLibraryStore& store, const EditedProposal& edited);

}  // namespace vaderuzuze
