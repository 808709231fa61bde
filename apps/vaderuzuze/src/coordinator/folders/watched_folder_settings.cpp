// Changes to the set of watched folders: a screen hands in a whole changed
// folder record, the store keeps it, the observer is re-aimed and everything
// is scanned. A failed save re-aims nothing but still scans, behind its
// refusal.
#include <algorithm>
#include <utility>

#include "coordinator/folders/watched_folder_editing.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {

WatchedFolderEditing::WatchedFolderEditing(OperationHost& host, const std::shared_ptr<Store>& store,
                                           ReaimObserver reaimObserver, ScanEverything scanEverything)
    : host_(host),
      store_(store),
      reaimObserver_(std::move(reaimObserver)),
      scanEverything_(std::move(scanEverything)) {}

QCoro::Task<> WatchedFolderEditing::saveRoot(LibraryRoot root) {
    if (!store_) co_return;
    OperationSequence operation(host_);
    if (!operation) co_return;

    // A new folder, or a change of consent, gets a fresh revision: analyses
    // cached under an earlier consent must not count for this one.
    const auto& roots = host_.publishedState().roots();
    const auto stored = std::find_if(roots.begin(), roots.end(),
                                     [&](const LibraryRoot& known) { return known.id == root.id; });
    if (stored == roots.end() || stored->cloudAnalysisConsent != root.cloudAnalysisConsent)
        root.cloudConsentRevision = support::UUID::random().text();

    std::exception_ptr failure;
    try {
        auto save = [store = store_, root] { store->saveRoot(root); };
        co_await onInboxWorker(save);
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool refused = failure != nullptr;
    if (refused)
        operation.closeWith(localizedDescription(failure));
    else
        reaimObserver_();
    operation.handOverToScan();
    co_await scanEverything_(refused);
}

}  // namespace vaderuzuze
