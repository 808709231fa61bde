#include "coordinator/items/content_revisions.hpp"

#include "coordinator/reading/document_size_limit.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {

using document_library::LibraryItem;

std::optional<LibraryItem> preservingUnchangedContent(const LibraryItem& item, const ObservedPDF& observed,
                                                      const FingerprintCapture& capture) {
    if (!item.fingerprint) return std::nullopt;

    const file_renaming::RenameFingerprint now =
        capture ? capture(observed.url) : captureDocumentFingerprint(observed.url);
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
