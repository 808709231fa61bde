// Local text recognition at the user's request: the document is read again
// with OCR of at most three thin pages and the item's record is built anew
// from that reading, so that nothing of an earlier proposal (AI, archive or
// edited) survives; only a profile match can attach one again. Once the
// guards pass it runs to its end: neither a cancellation nor a pause of
// watching stops it, since it only reads the file and writes one record.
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

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using file_renaming::RenameFailure;

constexpr int kOCRPages = 3;
const char* const kRunning = "Lokale Texterkennung \u00B7 h\u00F6chstens drei OCR-Seiten\u2026";
const char* const kDone = "Lokale Texterkennung abgeschlossen. Neuen Vorschlag pr\u00FCfen.";
const char* const kNotDone = "Texterkennung nicht abgeschlossen: ";

[[noreturn]] void sourceChanged() { throw RenameFailure(RenameFailure::Kind::sourceChanged); }

// The stored record is still the open item the user chose, at its stamp,
// without an operation; its file still has that stamp.
void proveStillChosen(document_library::DocumentLibraryStore& store, const LibraryItem& chosen) {
    const auto items = store.sharedItems();
    for (const auto& stored : *items) {
        if (stored.id != chosen.id) continue;
        if (stored.stamp != chosen.stamp || stored.operationID) sourceChanged();
        if (stored.state != LibraryItemState::review && stored.state != LibraryItemState::ready &&
            stored.state != LibraryItemState::waiting)
            sourceChanged();
        if (InboxInventory::current(chosen.sourceURL).stamp != chosen.stamp) sourceChanged();
        return;
    }
    sourceChanged();
}

}  // namespace

QCoro::Task<> ItemActions::recognizeText(LibraryItem item) {
    if (host_.publishedState().busy() || !store_ || item.operationID) co_return;
    if (!readable_content::canRead(host_.publishedState().roots(), item.sourceURL, item.rootID)) co_return;
    OperationSequence operation(host_);
    if (!operation) co_return;
    host_.publishedState().setStatus(kRunning);

    std::exception_ptr failure;
    try {
        auto recognize = [store = store_, item, profiles = host_.publishedState().profiles(),
                          recognizers = recognizers_, recordBuilt = recognitionRecordBuilt_] {
            proveStillChosen(*store, item);
            const ObservedPDF observed = InboxInventory::current(item.sourceURL);
            const std::string fileName = observed.url.lastPathComponent();
            LibraryItem fresh(item.id, item.rootID, observed.url, observed.stamp, std::nullopt, fileName,
                              std::nullopt, "", LibraryItemState::review);
            if (recordBuilt) recordBuilt(observed.url);
            // From here on a failure belongs to the document, not to the
            // request: it is recorded in the item, which waits.
            try {
                proposeFromReading(fresh, readUnchangedDocument(observed, recognizers, {}, kOCRPages), profiles);
            } catch (const std::exception& error) {
                fresh.state = LibraryItemState::waiting;
                fresh.reason = scan_texts::kNotReadPrefix + localizedDescription(error);
            }
            store->saveItem(fresh);
        };
        co_await onInboxWorker(recognize);
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith(kNotDone + localizedDescription(failure));
        co_return;
    }
    operation.closeWith(kDone);
}

}  // namespace vaderuzuze
