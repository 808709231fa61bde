/*
 * Looks an item up again by its id and lets the caller go on only if the stored copy still matches
 * the one the decision was made on. A held item is answered with its own sentence, every other
 * mismatch with the same sourceChanged failure.
 */
#include "coordinator/filing/stored_item_check.hpp"

#include <algorithm>
#include <vector>

#include "coordinator/filing/filing_failure_message.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {

using document_library::LibraryItem;
using document_library::LibraryItemState;

// Goes by the state alone and does not look at operationID; the caller tests that first.
std::string operationHoldsItemSentence(const LibraryItem& item) {
    if (item.state == LibraryItemState::completed)
        return "Die PDF ist bereits abgelegt. Der Vorgang steht im Ablageverlauf.";
    return "Die PDF wartet auf ihren Ablagevorgang. Erst wenn er im Ablageverlauf beendet ist, l\u00E4sst sie "
           "sich erneut ablegen.";
}

document_library::LibraryItem checkedStoredItem(document_library::DocumentLibraryStore& store,
                                                const LibraryItem& seen) {
    const auto changed = [] {
        return file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
    };
    // Kept to the end of the function, since the iterator and the reference below point into this
    // list.
    const auto shared = store.sharedItems();
    const auto& items = *shared;
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const LibraryItem& item) { return item.id == seen.id; });
    if (found == items.end()) throw changed();
    const LibraryItem& stored = *found;
    // The window still showed the item open while a filing of it began:
    // the item waits on that operation now, and nothing about its content
    // changed.
    if (stored.operationID) throw filingMessageError(operationHoldsItemSentence(stored));
    // Tested after operationID, or a filed item would be reported as changed instead of filed.
    const bool open = stored.state == LibraryItemState::ready || stored.state == LibraryItemState::review;
    if (!open || stored.sourceURL != seen.sourceURL) throw changed();
    // Two absent fingerprints do not count as equal, and the dereferences below need both.
    if (!stored.fingerprint || !seen.fingerprint) throw changed();
    if (stored.fingerprint->digest != seen.fingerprint->digest ||
        stored.fingerprint->byteCount != seen.fingerprint->byteCount)
        throw changed();
    return *found;
}

}  // namespace vaderuzuze
