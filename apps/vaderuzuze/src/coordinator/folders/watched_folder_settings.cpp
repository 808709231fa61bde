// Changes to the set of watched folders: a screen hands in a whole changed
// folder record, the coordinator stores it, re-aims the observer and scans.
// Both end with the scan's own finish step: saving hands its guard over.
#include <algorithm>
#include <utility>

#include "coordinator/operations/error_text.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/watching/inbox_observer.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::saveRoot(LibraryRoot root) {
    if (!store_) co_return;
    OperationSequence operation(*this);
    if (!operation) co_return;

    // A new folder, or a change of consent, gets a fresh revision: analyses
    // cached under an earlier consent must not count for this one.
    const auto stored = std::find_if(state_.roots().begin(), state_.roots().end(),
                                     [&](const LibraryRoot& known) { return known.id == root.id; });
    if (stored == state_.roots().end() || stored->cloudAnalysisConsent != root.cloudAnalysisConsent)
        root.cloudConsentRevision = support::UUID::random().text();

    std::exception_ptr failure;
    try {
        auto save = [store = store_, root] { store->saveRoot(root); };
        co_await onInboxWorker(save);
        co_await reload(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith(localizedDescription(failure));
    } else if (observer_) {
        observer_->watch(enabledInboxFolders());
    }
    operation.handOverToScan();
    co_await refresh(support::Date::now(), true);
}

QCoro::Task<> InboxCoordinator::restartObservation() {
    if (observer_) observer_->watch(enabledInboxFolders());
    co_await refresh(support::Date::now(), true);
}

}  // namespace vaderuzuze
