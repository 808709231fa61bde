// After a profile change the open items' proposals are built again from
// their files, as the intake would build them (text layer only, then the
// profile match), but without an archive destination: an item that no
// longer fits a profile keeps only its name suggestion. A cached AI result
// that still fits the same content is carried over. Items whose proposal
// the user edited, or that came from an archive folder, stay as they are.
//
// One worker call per item, each proving the stored item unchanged before
// it writes: the first failing item ends the re-check, the ones before it
// stay stored. A file deleted since the last scan is no failure: its item
// is left for the next scan.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/items/readable_content.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/profiles/profile_editing.hpp"
#include "coordinator/reading/document_reading.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingProfile;
using document_library::LibraryItem;
using document_library::LibraryItemState;

bool needsRecheck(const LibraryItem& item, const std::vector<document_library::LibraryRoot>& roots) {
    if (item.operationID) return false;
    if (item.state != LibraryItemState::ready && item.state != LibraryItemState::review) return false;
    const bool fromProfile = item.filingProposal && item.filingProposal->profileID;
    const bool unproposed = !item.filingProposal && !item.destinationDirectory;
    if (!fromProfile && !unproposed) return false;
    return readable_content::canRead(roots, item.sourceURL, item.rootID);
}

void recheckItem(document_library::DocumentLibraryStore& store, const LibraryItem& listed,
                 const std::vector<FilingProfile>& profiles,
                 const document_workflow::TextRecognizerFactory& recognizers,
                 const std::function<void(const support::FileURL&)>& stampRead) {
    const auto shared = store.sharedItems();
    const auto& items = *shared;
    const auto stored =
        std::find_if(items.begin(), items.end(), [&](const LibraryItem& item) { return item.id == listed.id; });
    // Changed since the list was loaded: whoever changed it decided.
    if (stored == items.end() || stored->stamp != listed.stamp || stored->operationID) return;

    std::optional<ObservedPDF> found;
    try {
        found = InboxInventory::current(listed.sourceURL);
    } catch (const support::Error& error) {
        // Deleted since the last scan: the next scan marks it, and the
        // other items are still re-checked.
        if (support::isCocoa(error, support::CocoaCode::fileReadNoSuchFile)) return;
        throw;
    }
    const ObservedPDF& observed = *found;
    if (stampRead) stampRead(observed.url);
    LibraryItem rebuilt(listed.id, listed.rootID, observed.url, observed.stamp, std::nullopt,
                        observed.url.lastPathComponent(), std::nullopt, "", LibraryItemState::review);
    try {
        // Never with OCR: a profile change must not start the recogniser.
        proposeFromReading(rebuilt, readUnchangedDocument(observed, recognizers), profiles);
    } catch (const std::exception& error) {
        rebuilt.state = LibraryItemState::waiting;
        rebuilt.reason = scan_texts::kNotReadPrefix + localizedDescription(error);
    }
    InboxCoordinator::restoreAnalysis(*stored, rebuilt, store, profiles, recognizers);
    store.saveItem(rebuilt);
}

}  // namespace

QCoro::Task<> ProfileEditing::recheckProposals() {
    if (!store_) co_return;
    std::vector<LibraryItem> selected;
    const PublishedState& state = host_.publishedState();
    for (const auto& item : state.items())
        if (needsRecheck(item, state.roots())) selected.push_back(item);

    auto loadProfiles = [store = store_] { return store->filingProfiles(); };
    const std::vector<FilingProfile> profiles = co_await onInboxWorker(loadProfiles);
    for (const LibraryItem& listed : selected) {
        auto step = [store = store_, listed, profiles, recognizers = recognizers_, hook = recheckStampRead_] {
            recheckItem(*store, listed, profiles, recognizers, hook);
        };
        co_await onInboxWorker(step);
    }
}

}  // namespace vaderuzuze
