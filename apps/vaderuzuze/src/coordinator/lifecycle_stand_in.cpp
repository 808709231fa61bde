// Minimal stand-ins for the item lifecycle members until they land.
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"
#include "support/error.hpp"

namespace vaderuzuze {

// Carries an item over to a new stamp when the file's content is still the same, so that its
// proposal and state survive. No result means that there was no fingerprint to compare or that the
// content differs.
std::optional<InboxCoordinator::LibraryItem> InboxCoordinator::preservingUnchangedContent(
    const LibraryItem& item, const ObservedPDF& observed) {
    if (!item.fingerprint) return std::nullopt;
    auto fp = file_renaming::RenameFingerprint::capture(observed.url);
    // The stamp is read again after the capture: a file that changed while it was being hashed
    // would otherwise pair the observed stamp with the fingerprint of other content.
    if (InboxInventory::current(observed.url).stamp != observed.stamp)
        throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
    if (fp.digest != item.fingerprint->digest || fp.byteCount != item.fingerprint->byteCount) return std::nullopt;
    LibraryItem copy = item;
    // A suppression follows the file only if it applied to the item's current stamp: with both at
    // A and the file seen at B, it moves to B, while one left from an older stamp stays as it is.
    if (copy.automaticFilingSuppressedStamp == item.stamp) copy.automaticFilingSuppressedStamp = observed.stamp;
    copy.stamp = observed.stamp;
    copy.fingerprint = fp;
    return copy;
}

// Marks the files of the scan as present before watching began, matching them to stored items by
// URL alone. A cancellation throws between writes and keeps those already made; a later run finds
// them as known items and does not add them twice.
void InboxCoordinator::recordInboxBaseline(const LibraryRoot& root, const InboxInventoryResult& scan,
                                           support::Date now, Store& store, InboxBaselineToken& token,
                                           const std::function<void()>& afterWrite) {
    {
        std::lock_guard<std::mutex> held(token.lock);
        if (!token.active) throw support::CancellationError();
    }
    auto items = store.items();
    for (const auto& file : scan.files) {
        bool known = false;
        for (auto& item : items)
            if (item.sourceURL == file.url) {
                known = true;
                if (!item.presentAtObservationStart) {
                    item.presentAtObservationStart = true;
                    // The check and the write share one hold of the lock, so a deactivation that
                    // takes the same lock cannot fall between them.
                    std::lock_guard<std::mutex> held(token.lock);
                    if (!token.active) throw support::CancellationError();
                    store.saveItem(item);
                }
            }
        if (known) continue;
        {
            std::lock_guard<std::mutex> held(token.lock);
            if (!token.active) throw support::CancellationError();
            store.saveItem(LibraryItem(support::UUID::random(), root.id, file.url, file.stamp, std::nullopt,
                                       file.url.lastPathComponent(), std::nullopt,
                                       "Vor Beginn der Beobachtung vorhanden",
                                       document_library::LibraryItemState::waiting, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, now, true));
        }
        // Runs after the lock is released, so the callback may take the token's lock itself.
        if (afterWrite) afterWrite();
    }
    // An incomplete scan keeps its records but leaves the folder's baseline date untouched, since
    // files it missed have not been recorded.
    if (scan.complete) {
        LibraryRoot stamped = root;
        stamped.baselineCompletedAt = now;
        std::lock_guard<std::mutex> held(token.lock);
        if (!token.active) throw support::CancellationError();
        store.saveRoot(stamped);
    }
}

QCoro::Task<> InboxCoordinator::markUnavailable(LibraryRoot, std::set<support::FileURL>, std::int64_t) {
    co_return;
}

}  // namespace vaderuzuze
