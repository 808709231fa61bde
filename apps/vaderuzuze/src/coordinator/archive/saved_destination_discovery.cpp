// The start-up pass over the stored items that are still open and have
// neither proposal nor destination: each gets the same archive destination
// step as a new file, in one worker call, and is saved when it changed. An
// item whose file changed since the items were published is left to the
// next scan, which reads it anew.
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "coordinator/archive/archive_listing.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

const char* const kUnavailable = "Lokaler Ablagevorschlag nicht verf\u00FCgbar: ";

bool isOpenWithoutDestination(const InboxCoordinator::LibraryItem& item) {
    return !item.filingProposal && !item.destinationDirectory &&
           (item.state == LibraryItemState::ready || item.state == LibraryItemState::review);
}

// On the worker: true when an item was saved. A failing read or save ends
// it; what was saved before stays saved.
bool proposeSavedDestinations(InboxCoordinator::Store& store, const std::map<support::UUID, std::string>& expected,
                              const std::vector<support::FileURL>& discoveryRoots) {
    const auto roots = store.roots();
    const auto shared = store.sharedItems();
    const auto& items = *shared;
    // One listing of the folders serves every item of the pass.
    archive_listing::ListingMemo listings;
    bool saved = false;
    for (const auto& stored : items) {
        const auto candidate = expected.find(stored.id);
        if (candidate == expected.end() || stored.stamp != candidate->second) continue;
        if (!isOpenWithoutDestination(stored)) continue;
        InboxCoordinator::LibraryItem item = stored;
        InboxCoordinator::attachArchiveDestination(item, items, roots, discoveryRoots, &listings);
        if (item.destinationDirectory == stored.destinationDirectory && item.reason == stored.reason &&
            item.state == stored.state)
            continue;
        store.saveItem(item);
        saved = true;
    }
    return saved;
}

}  // namespace

QCoro::Task<> InboxCoordinator::discoverSavedArchiveDestinations() {
    if (busy() || !store_) co_return;
    std::map<support::UUID, std::string> expected;
    for (const auto& item : items())
        if (isOpenWithoutDestination(item) && canReadContent(item.sourceURL, item.rootID))
            expected.emplace(item.id, item.stamp);
    if (expected.empty()) co_return;

    OperationSequence operation(*this);
    if (!operation) co_return;
    std::exception_ptr failure;
    try {
        auto propose = [store = store_, expected, discoveryRoots = archiveDiscoveryRoots_] {
            return proposeSavedDestinations(*store, expected, discoveryRoots);
        };
        const bool saved = co_await onInboxWorker(propose);
        if (saved) co_await reload(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) operation.closeWith(kUnavailable + localizedDescription(failure));
}

}  // namespace vaderuzuze
