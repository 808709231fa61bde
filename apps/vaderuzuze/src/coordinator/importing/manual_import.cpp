// Manual import: PDFs the user dropped or chose, and the attachments the
// mail intake saved, are taken in where they lie. A file is read at once
// (no settling), proven unchanged around its reading, and proposed like a
// scanned file; its deepest watched folder, if any, becomes its folder. An
// item with an operation under way is protected, and an unchanged one is
// kept as it is. The import stops at the first failure that is not a
// failure to read one file's content.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coordinator/importing/manual_import.hpp"

#include "coordinator/filing/database_failure_sentence.hpp"
#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/items/content_revisions.hpp"
#include "coordinator/items/readable_content.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/reading/document_reading.hpp"
#include "coordinator/reading/document_size_limit.hpp"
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
using document_library::LibraryRoot;
using file_renaming::RenameFailure;

enum class ManualImportResult { inspected, preserved, protectedOperation };

struct ManualImportOutcome {
    ManualImportResult result;
    std::optional<LibraryItem> item;  // none for a protected file
};

// What the worker step of one file needs, copied on the main thread.
struct ManualImportRequest {
    support::FileURL url;
    std::shared_ptr<document_library::DocumentLibraryStore> store;
    std::optional<LibraryRoot> folder;
    std::vector<document_library::FilingProfile> profiles;
    std::vector<support::FileURL> discoveryRoots;
    document_workflow::TextRecognizerFactory recognizers;
    std::function<void(const support::FileURL&)> afterFingerprint;
};

// Blocking. Throws what ends the whole import; a failure to read the
// file's content instead makes the item a waiting one.
ManualImportOutcome examineFile(const ManualImportRequest& request) {
    const ObservedPDF observed = InboxInventory::current(request.url);

    const auto shared = request.store->sharedItems();
    const auto& items = *shared;
    const auto existing = std::find_if(items.begin(), items.end(), [&](const LibraryItem& item) {
        return item.sourceURL == observed.url;
    });
    if (existing != items.end()) {
        if (existing->operationID && existing->state != LibraryItemState::completed)
            return {ManualImportResult::protectedOperation, std::nullopt};
        std::optional<LibraryItem> preserved;
        try {
            preserved = preservingUnchangedContent(*existing, observed);
        } catch (const DocumentReadingError&) {
            // Above the size limit, never hashed: read below like a new
            // file, which names the size.
        }
        if (preserved) return {ManualImportResult::preserved, std::move(preserved)};
    }

    // Nothing but the identifier comes from an existing item.
    const std::string fileName = observed.url.lastPathComponent();
    LibraryItem item(existing != items.end() ? existing->id : support::UUID::random(),
                     request.folder ? std::optional(request.folder->id) : std::nullopt, observed.url,
                     observed.stamp, std::nullopt, fileName, std::nullopt, "", LibraryItemState::review);

    std::optional<DocumentReading> reading;
    try {
        auto afterFingerprint = [&] {
            if (request.afterFingerprint) request.afterFingerprint(observed.url);
        };
        reading = readUnchangedDocument(observed, request.recognizers, afterFingerprint);
    } catch (...) {
        item.state = LibraryItemState::waiting;
        item.reason = scan_texts::kNotReadPrefix + localizedDescription(std::current_exception());
    }
    if (reading) proposeFromReading(item, std::move(*reading), request.profiles);

    // The items read above still stand: nothing has been written since.
    // (The archive feature's attachment is a static rule of the coordinator.)
    InboxCoordinator::attachArchiveDestination(item, items, request.store->roots(), request.discoveryRoots);
    return {ManualImportResult::inspected, std::move(item)};
}

}  // namespace

ManualImport::ManualImport(OperationHost& host, const std::shared_ptr<Store>& store,
                           const std::vector<support::FileURL>& discoveryRoots,
                           const document_workflow::TextRecognizerFactory& recognizers)
    : host_(host), store_(store), discoveryRoots_(discoveryRoots), recognizers_(recognizers) {}

std::string ManualImport::failureMessage(const std::exception_ptr& error) {
    const std::string unsafe = "Import konnte nicht sicher abgeschlossen werden";
    try {
        std::rethrow_exception(error);
    } catch (const RenameFailure&) {
        return FilingFailureMessage::describe(error);
    } catch (const support::Error& failure) {
        // The library could not keep what was read: said as its failure.
        if (std::optional<std::string> database = databaseFailureSentence(failure)) return *database;
        if (failure.is(support::kCocoaErrorDomain, static_cast<int>(support::CocoaCode::fileReadNoPermission)))
            return "Datei kann nicht lokal gelesen werden";
        // A file that is gone, whether reported as "no such file" (4) or
        // by the read of a missing file (260).
        if (failure.is(support::kCocoaErrorDomain, static_cast<int>(support::CocoaCode::fileNoSuchFile)) ||
            failure.is(support::kCocoaErrorDomain, static_cast<int>(support::CocoaCode::fileReadNoSuchFile)))
            return "Datei ist nicht mehr vorhanden";
        return unsafe;
    } catch (...) {
        return unsafe;
    }
}

QCoro::Task<> ManualImport::importFiles(std::vector<support::FileURL> urls) {
    if (!store_) co_return;
    OperationSequence operation(host_);
    if (!operation) co_return;
    PublishedState& state = host_.publishedState();
    const auto discoveryRoots = discoveryRoots_;
    long long inspected = 0, preserved = 0, protectedOperations = 0;

    std::exception_ptr failure;
    try {
        for (const auto& url : urls) {
            // A file in no watched folder passes: it has no folder to ask.
            if (!readable_content::canRead(state.roots(), url, std::nullopt))
                throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
            ManualImportRequest request{url,
                                        store_,
                                        readable_content::deepestContainingRoot(state.roots(), url),
                                        state.profiles(),
                                        discoveryRoots,
                                        recognizers_,
                                        afterFingerprint_};
            auto examine = [request = std::move(request)] { return examineFile(request); };
            ManualImportOutcome outcome = co_await onInboxWorker(examine);
            switch (outcome.result) {
            case ManualImportResult::inspected: ++inspected; break;
            case ManualImportResult::preserved: ++preserved; break;
            case ManualImportResult::protectedOperation: ++protectedOperations; break;
            }
            if (outcome.item) {
                auto save = [store = store_, item = *outcome.item] { store->saveItem(item); };
                co_await onInboxWorker(save);
                state.removeFilingError(outcome.item->id);
            }
        }
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Items saved before the failure stay; the rest of the list is not
        // looked at.
        operation.closeWith("Import nicht vollst\u00E4ndig: " + failureMessage(failure));
        try {
            co_await host_.reloadLibrary();
        } catch (...) {
        }
        co_return;
    }
    operation.closeWith("Import: " + decimalText(inspected) + " neu oder ge\u00E4ndert gepr\u00FCft \u00B7 " +
                        decimalText(preserved) + " unver\u00E4ndert beibehalten \u00B7 " +
                        decimalText(protectedOperations) + " laufende Vorg\u00E4nge gesch\u00FCtzt");
}

}  // namespace vaderuzuze
