#pragma once
// What an interrupted run of the program left behind, put right before the
// library is read: rename entries settled from the disk, filing operations
// that were under way finished or blocked by the filing engine, and every
// item that names an operation brought into the state that the operation's
// outcome implies, with its German reason. Runs on the worker; reads and
// writes only through its collaborators, keeps nothing between runs.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document_library/filing_operation.hpp"
#include "document_library/library_item.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {
class DocumentLibraryStore;
}
namespace file_renaming {
class RenameJournalStorage;
}

namespace vaderuzuze {

class InFlightFilings;

class InterruptedOperationRecovery {
public:
    using Store = document_library::DocumentLibraryStore;
    // How a document's content fingerprint is taken. Empty: the renaming
    // core's capture.
    using FingerprintCapture = std::function<file_renaming::RenameFingerprint(const support::FileURL&)>;
    // Has the filing engine reconcile one stored operation. The engine
    // journals the outcome itself and reports failures in its result, so
    // nothing comes back; a throw ends the run.
    using FilingReconcile = std::function<void(const support::UUID& operationID)>;

    // The collaborators must outlive the recovery.
    InterruptedOperationRecovery(Store& store, file_renaming::RenameJournalStorage& renameJournal,
                                 FilingReconcile reconcileFiling, FingerprintCapture capture = {});

    // The store's own collaborators: its rename journal and one filing
    // engine on its filing journal for the whole run.
    static InterruptedOperationRecovery forStore(Store& store, FingerprintCapture capture = {});

    // Items whose filing is in flight (its intent saved, its outcome not)
    // are left to that filing; the set's lock is held while items are read
    // and repaired. Must outlive the recovery.
    void leaveInFlightFilings(InFlightFilings& inFlight) { inFlight_ = &inFlight; }

    // In this order: the rename journal's reconcile, the engine's reconcile
    // of every stored operation that is pending, running or undoPending, or
    // partial or failed with every step completed (and of no other), then the repair of every item, in the store's
    // order. Throws the first error of the store or of the rename journal
    // and stops there; repairs saved before it stay saved. A file that
    // cannot be looked up or fingerprinted never fails the run. An item an
    // interrupted filing left waiting never keeps naming an operation that
    // no journal holds.
    void run();

private:
    // The refusals that stand beside their operations, read once a run:
    // an item held by such an operation carries its sentence as reason.
    using Refusals = std::map<support::UUID, std::string>;

    void repair(const document_library::LibraryItem& item,
                const std::vector<file_renaming::RenameJournalEntry>& renames, const Refusals& refusals);
    // An item whose operation the library stores.
    void repairFromOperation(document_library::LibraryItem item, const document_library::FilingOperation& operation,
                             const Refusals& refusals);
    // The reason of a completed filing, from the steps the journal holds;
    // "Automatisch abgelegt" when the intent recorded an automatic filing.
    std::string filedReasonOf(const document_library::LibraryItem& item, const support::UUID& operationID);
    void repairAfterUndo(document_library::LibraryItem item);
    // An item whose operation the library does not store: a rename, or a
    // filing that ended before the engine journalled it.
    void repairFromRenames(const document_library::LibraryItem& item,
                           const std::vector<file_renaming::RenameJournalEntry>& renames);
    file_renaming::RenameFingerprint capture(const support::FileURL& url) const;

    Store& store_;
    file_renaming::RenameJournalStorage& renameJournal_;
    FilingReconcile reconcileFiling_;
    FingerprintCapture capture_;
    InFlightFilings* inFlight_ = nullptr;
};

}  // namespace vaderuzuze
