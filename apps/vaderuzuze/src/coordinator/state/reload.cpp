// A reload recovers interrupted operations, reads the watched folders,
// items, filing profiles and exact-copy confirmations on the worker and
// publishes them, unless watching was paused meanwhile.
#include <memory>
#include <utility>
#include <vector>

#include "coordinator/filing/in_flight_filings.hpp"
#include "coordinator/filing/interrupted_operations.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {
namespace {

// Holds the results of one read, so that all four can be published together after the worker is
// done.
struct LibraryState {
    std::vector<document_library::LibraryRoot> roots;
    std::shared_ptr<const document_library::LibraryItemList> items;
    std::vector<document_library::FilingProfile> profiles;
    std::vector<document_library::ExactCopyConfirmation> exactCopies;
};

}  // namespace

QCoro::Task<> InboxCoordinator::reload(std::optional<std::int64_t> generation) {
    // Without a store the published state stays as it is, and the reload is not counted.
    if (!store_) co_return;
    ++reloadsStarted_;
    // The closure has its own copies of what it needs, since it runs on the worker while the
    // coordinator carries on.
    auto read = [store = store_, capture = fingerprintCapture_, inFlight = inFlightFilings_] {
        auto recovery = InterruptedOperationRecovery::forStore(*store, capture);
        // The filings still under way must be handed over before run(), which acts on what it has
        // been told by then.
        recovery.leaveInFlightFilings(*inFlight);
        recovery.run();
        return LibraryState{store->roots(), store->sharedItems(), store->filingProfiles(),
                            store->exactCopyConfirmations()};
    };
    LibraryState state = co_await onInboxWorker(read);
    // The generation may have moved on during the suspension: a reload begun for 4 that resumes at
    // 5 publishes nothing, though its recovery has run. Without a generation the result is
    // published regardless.
    if (generation && *generation != scanGeneration_) co_return;
    state_.setRoots(std::move(state.roots));
    state_.setItems(std::move(state.items));
    state_.setProfiles(std::move(state.profiles));
    state_.setExactCopies(std::move(state.exactCopies));
}

}  // namespace vaderuzuze
