// Reading a waiting item again at the user's request. The file must stay
// unchanged for two seconds first, and both the stored item and the file
// are checked again before and after that wait: the retry never overwrites
// what a scan, a filing or another edit stored meanwhile.
#include <QTimer>

#include <QCoroTimer>

#include <chrono>
#include <exception>
#include <string>

#include "coordinator/items/item_actions.hpp"
#include "coordinator/items/readable_content.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/reading/document_reading.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using file_renaming::RenameFailure;

[[noreturn]] void sourceChanged() { throw RenameFailure(RenameFailure::Kind::sourceChanged); }

// The stored record of the item, as long as it is still the waiting item
// the user asked about, at the same stamp and without an operation.
LibraryItem storedWaitingItem(document_library::DocumentLibraryStore& store, const LibraryItem& asked) {
    const auto items = store.sharedItems();
    for (const auto& stored : *items) {
        if (stored.id != asked.id) continue;
        if (stored.state != LibraryItemState::waiting || stored.operationID || stored.stamp != asked.stamp)
            sourceChanged();
        return stored;
    }
    sourceChanged();
}

}  // namespace

QCoro::Task<> ItemActions::monotonicWait(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

QCoro::Task<> ItemActions::retry(LibraryItem item, CancellationFlag cancellation) {
    if (!store_ || !readable_content::canRetry(host_.publishedState().roots(), item)) co_return;
    OperationSequence operation(host_);
    if (!operation) co_return;

    std::string failure;
    try {
        auto firstCheck = [store = store_, item] {
            storedWaitingItem(*store, item);
            // The file is read in its present form, whatever its stamp.
            return InboxInventory::current(item.sourceURL);
        };
        const ObservedPDF first = co_await onInboxWorker(firstCheck);

        host_.publishedState().setStatus(
            "Wartet auf unver\u00E4nderte Datei f\u00FCr erneute Pr\u00FCfung\u2026");
        co_await wait_(kUnchangedWait);
        if (cancellation.isCancelled()) throw support::CancellationError();

        auto readAgain = [store = store_, item, first, profiles = host_.publishedState().profiles(),
                          recognizers = recognizers_] {
            if (InboxInventory::current(item.sourceURL).stamp != first.stamp) sourceChanged();
            const LibraryItem stored = storedWaitingItem(*store, item);

            const std::string fileName = first.url.lastPathComponent();
            LibraryItem fresh(stored.id, stored.rootID, first.url, first.stamp, std::nullopt, fileName,
                              std::nullopt, "", LibraryItemState::review);
            try {
                // Never with OCR: a retry must not start the recogniser.
                proposeFromReading(fresh, readUnchangedDocument(first, recognizers), profiles);
            } catch (const std::exception& error) {
                fresh.fingerprint.reset();
                fresh.proposedName = fileName;
                fresh.state = LibraryItemState::waiting;
                fresh.reason = scan_texts::kNotReadPrefix + localizedDescription(error);
            }
            // No archive destination here: the retry proposes a name only.
            store->saveItem(fresh);
            return fresh.reason;
        };
        const std::string reason = co_await onInboxWorker(readAgain);
        host_.publishedState().sourceFound(item.id);

        co_await host_.reloadLibrary();
        operation.closeWith(reason);
        co_return;
    } catch (const std::exception& error) {
        failure = localizedDescription(error);
    }
    operation.closeWith("Erneute Pr\u00FCfung nicht abgeschlossen: " + failure);
}

}  // namespace vaderuzuze
