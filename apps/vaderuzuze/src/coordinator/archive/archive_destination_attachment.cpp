// The archive destination of an item that no filing profile claimed: first
// a folder learned from the watched archive folders (the library's earlier
// invoices of the issuer), and only when the library names none at all, a
// folder found on disk under the document roots. Either way the item goes
// to review with a proposal that keeps the original and never files
// itself: the user approves the folder.
#include <utility>

#include "coordinator/archive/archive_destination_discovery.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_workflow/document_scan.hpp"
#include "document_workflow/invoice_destination.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using document_library::LibraryRootRole;

const char* const kSeparator = " \u00B7 ";

// Compares standardized paths by whole components, folder first: "/a/in2" does not lie in "/a/in".
bool within(const support::FileURL& url, const support::FileURL& folder) {
    return support::hasComponentPrefix(support::standardizedPath(folder.path()),
                                       support::standardizedPath(url.path()));
}

// Leaves alone an item that already has a proposal or a destination. The fingerprint is needed for
// its digest, and a proposed name equal to the file's own name gives nothing to search by:
// applyAnalysis() sets just that for a credit note or an incomplete invoice, so those end here.
bool isEligible(const InboxCoordinator::LibraryItem& item) {
    return !item.filingProposal && !item.destinationDirectory && item.fingerprint &&
           item.proposedName != item.sourceURL.lastPathComponent() &&
           (item.state == LibraryItemState::ready || item.state == LibraryItemState::review);
}

void appendForReview(InboxCoordinator::LibraryItem& item, const std::string& text) {
    item.reason += kSeparator + text;
    item.state = LibraryItemState::review;
}

// The stored items that show where `folder` files invoices: those inside
// it, outside every exclusion, that no deeper watched folder owns.
std::vector<document_workflow::DocumentRecord> references(const InboxCoordinator::LibraryRoot& folder,
                                                          const InboxCoordinator::LibraryItemList& items,
                                                          const std::vector<InboxCoordinator::LibraryRoot>& roots) {
    std::vector<document_workflow::DocumentRecord> records;
    for (const auto& item : items) {
        if (!item.fingerprint || !within(item.sourceURL, folder.url)) continue;
        bool excluded = false;
        // The exclusions of all watched folders count, not just those of `folder`.
        for (const auto& root : roots)
            for (const auto& path : root.excludedPaths) excluded = excluded || within(item.sourceURL, path);
        if (excluded) continue;
        // With "/a" and "/a/b" both watched, "/a/b/x.pdf" is evidence for "/a/b" and not for "/a",
        // so no invoice is counted for both.
        const auto owner = InboxCoordinator::deepestContainingRoot(roots, item.sourceURL);
        if (!owner || owner->id != folder.id) continue;
        records.push_back(document_workflow::DocumentRecord{item.sourceURL, item.fingerprint->byteCount,
                                                            item.fingerprint->digest, std::nullopt, 0});
    }
    return records;
}

// Exclusions are collected from disabled folders too, although their whole folder is already in
// the list.
std::vector<support::FileURL> blockedPaths(const std::vector<InboxCoordinator::LibraryRoot>& roots) {
    std::vector<support::FileURL> blocked;
    for (const auto& root : roots)
        if (!root.enabled) blocked.push_back(root.url);
    for (const auto& root : roots) blocked.insert(blocked.end(), root.excludedPaths.begin(), root.excludedPaths.end());
    return blocked;
}

}  // namespace

// Changes only the item passed in and writes nothing to the store; storeResult(), for one, saves
// it afterwards. An item that is not eligible, or for which nothing is found, keeps its state and
// reason.
void InboxCoordinator::attachArchiveDestination(LibraryItem& item, const LibraryItemList& items,
                                                const std::vector<LibraryRoot>& roots,
                                                const std::vector<support::FileURL>& discoveryRoots,
                                                archive_listing::ListingMemo* listings) {
    if (!isEligible(item)) return;
    // Stays valid to the end, because no step below replaces the item's fingerprint.
    const std::string& digest = item.fingerprint->digest;

    std::vector<document_workflow::InvoiceDestination::Suggestion> learned;
    for (const auto& folder : roots) {
        if (!folder.enabled || folder.role != LibraryRootRole::archive) continue;
        auto suggestion = document_workflow::InvoiceDestination::suggest(
            item.proposedName, digest, item.sourceURL, references(folder, items, roots), folder.url);
        // A copy already filed settles it, whatever other folders say.
        if (suggestion.duplicate) {
            // The item gets the reason but no destination: there is nothing left to file.
            // Suggestions learned from earlier folders are dropped.
            appendForReview(item, suggestion.reason);
            return;
        }
        // A suggestion with neither duplicate nor directory is passed over, and its reason is not
        // shown.
        if (suggestion.directory) learned.push_back(std::move(suggestion));
    }
    if (!learned.empty()) {
        // Standardized before comparing, so two spellings of one path are no conflict. Two
        // archives that both name "/a/X" agree and it is attached; "/a/X" and "/b/X" leave the
        // choice to the user, with no destination set.
        const support::FileURL first = learned.front().directory->standardized();
        for (const auto& suggestion : learned) {
            if (suggestion.directory->standardized() != first) {
                appendForReview(item, "Mehrere m\u00F6gliche Archivziele: bitte ausw\u00E4hlen");
                return;
            }
        }
        // With several agreeing suggestions, the reason shown is that of the first archive in the
        // order of `roots`.
        attach(*learned.front().directory,
               "Ablagevorschlag aus mindestens drei bisherigen Rechnungen" + std::string(kSeparator) +
                   learned.front().reason,
               item);
        return;
    }

    // Not reached when learned folders disagree: that conflict returns above and is not settled by
    // a search on disk.
    if (discoveryRoots.empty()) return;
    // Disabled and excluded folders are handed over as blocked, so switching a folder off also
    // counts for the discovery.
    const auto found = ArchiveDestinationDiscovery::suggest(item.proposedName, digest, item.sourceURL,
                                                            discoveryRoots, blockedPaths(roots), listings);
    if (found.duplicate) {
        appendForReview(item, found.reason + " " + found.duplicate->lastPathComponent());
    } else if (found.directory) {
        attach(*found.directory, found.reason, item);
    } else if (found.reason.rfind("Mehrere", 0) == 0 || found.reason.find("zu umfangreich") != std::string::npos) {
        // Chosen by wording: the reason must begin with "Mehrere" or contain "zu umfangreich".
        // Whoever rewords these texts in the discovery must change the test too, or they no longer
        // reach the user. With other reasons the item stays as it was.
        appendForReview(item, found.reason);
    }
}

// Sets destination and proposal together; either one makes isEligible() false, so a second pass
// does not add the reason again.
void InboxCoordinator::attach(const support::FileURL& directory, const std::string& reason, LibraryItem& item) {
    item.destinationDirectory = directory.standardized();
    item.filingProposal = document_library::LibraryFilingProposal({directory}, true, false, std::nullopt,
                                                                  std::nullopt, std::nullopt, false);
    appendForReview(item, reason);
}

}  // namespace vaderuzuze
