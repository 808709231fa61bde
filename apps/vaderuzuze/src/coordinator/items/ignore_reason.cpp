/*
 * Derives the reason from the item's fields alone without checking that it is ignored, so the
 * answer means something only for ignored items.
 */
#include "coordinator/items/ignore_reason.hpp"

#include "coordinator/scanning/scan_texts.hpp"

namespace vaderuzuze {

using document_library::LibraryIgnoreReason;

LibraryIgnoreReason effectiveIgnoreReason(const document_library::LibraryItem& item) {
    if (item.ignoreReason) return *item.ignoreReason;
    // The texts must match exactly: rewording either constant would make older items count as
    // ignored by the user.
    if (item.reason == scan_texts::kArchiveInventoryReason) return LibraryIgnoreReason::archiveInventory;
    if (item.reason == scan_texts::kObservationRemovedReason) return LibraryIgnoreReason::observationRemoved;
    return LibraryIgnoreReason::user;
}

}  // namespace vaderuzuze
