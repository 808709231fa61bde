// A new stamp alone does not make a new document: touching a file or
// replacing it by an identical copy changes the stamp but not the content.
// Such an item keeps what the user and the workflows attached to it.
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {

std::optional<InboxCoordinator::LibraryItem> InboxCoordinator::preservingUnchangedContent(
    const LibraryItem& item, const ObservedPDF& observed, const FingerprintCapture& capture) {
    if (!item.fingerprint) return std::nullopt;

    const file_renaming::RenameFingerprint now =
        capture ? capture(observed.url) : file_renaming::RenameFingerprint::capture(observed.url);
    // The digest belongs to the observed stamp only when the file still
    // shows that stamp after the whole read.
    if (InboxInventory::current(observed.url).stamp != observed.stamp)
        throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);

    // The identity is left out on purpose: an identical copy under a new
    // inode is the same document.
    if (now.digest != item.fingerprint->digest || now.byteCount != item.fingerprint->byteCount)
        return std::nullopt;

    LibraryItem preserved = item;
    if (preserved.automaticFilingSuppressedStamp == item.stamp)
        preserved.automaticFilingSuppressedStamp = observed.stamp;
    preserved.stamp = observed.stamp;
    preserved.fingerprint = now;
    return preserved;
}

}  // namespace vaderuzuze
