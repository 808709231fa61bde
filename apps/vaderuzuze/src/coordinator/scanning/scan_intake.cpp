// The intake of a settled file. Its stamp is proven before and after the
// fingerprint and the text are taken, so a file that changes meanwhile is
// never stored with the fingerprint or text of another version.
#include <exception>

#include "coordinator/reading/document_reading.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/scanning/scan_texts.hpp"

namespace vaderuzuze {

using document_library::LibraryItemState;

InboxCoordinator::LibraryItem InboxCoordinator::takeInSettledFile(
    const ObservedPDF& file, const LibraryRoot& folder, std::optional<support::UUID> existingID,
    const std::vector<FilingProfile>& profiles, const LibraryItemList& items,
    const std::vector<LibraryRoot>& roots, const std::vector<support::FileURL>& discoveryRoots,
    const document_workflow::TextRecognizerFactory& recognizers, const std::function<void()>& afterFingerprint) {
    const std::string fileName = file.url.lastPathComponent();
    LibraryItem item(existingID.value_or(support::UUID::random()), folder.id, file.url, file.stamp,
                     std::nullopt, fileName, std::nullopt, "", LibraryItemState::waiting);
    try {
        // The text layer only: OCR runs on request, never on the way in.
        proposeFromReading(item, readUnchangedDocument(file, recognizers, afterFingerprint), profiles);
    } catch (...) {
        item = LibraryItem(item.id, folder.id, file.url, file.stamp, std::nullopt, fileName, std::nullopt,
                           scan_texts::kNotReadPrefix + localizedDescription(std::current_exception()),
                           LibraryItemState::waiting);
    }
    // Attaches nothing to an item that could not be read (no fingerprint).
    attachArchiveDestination(item, items, roots, discoveryRoots);
    return item;
}

}  // namespace vaderuzuze
