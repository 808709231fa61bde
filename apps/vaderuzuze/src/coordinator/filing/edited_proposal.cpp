/*
 * Applies a user's edit to the library's own copy of an item: the stored item and then its file
 * are checked first, and the single save comes last, so a failed check leaves the record as it
 * was.
 */
#include "coordinator/filing/edited_proposal.hpp"

#include <optional>
#include <utility>

#include "coordinator/filing/stored_item_check.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {

void saveEditedProposal(document_library::DocumentLibraryStore& store, const EditedProposal& edited) {
    const document_library::LibraryItem stored = checkedStoredItem(store, edited.item);
    const ObservedPDF observed = InboxInventory::current(stored.sourceURL);
    std::optional<document_library::LibraryItem> current =
        InboxCoordinator::preservingUnchangedContent(stored, observed);
    // No value means the file no longer matches the stored item, so the edit must not be attached
    // to it.
    if (!current) throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);

    current->proposedName = edited.name;
    current->filingProposal =
        document_library::LibraryFilingProposal(edited.destinations, edited.retainSource, edited.compression);
    // Keeps the single folder in step with the list: {A, B} gives A, an empty list clears it.
    current->destinationDirectory =
        edited.destinations.empty() ? std::nullopt : std::optional<support::FileURL>(edited.destinations.front());
    current->state = document_library::LibraryItemState::review;
    store.saveItem(*current);
}

}  // namespace vaderuzuze
