#pragma once
// The one owner of the library database: watched folders, items, filing
// profiles, stored filing operations and steps, the analysis cache, exact-copy
// confirmations and the daily analysis reservations. Every read and write
// is one access of the database's serial connection; every write is one
// transaction. The one cache is of decoded items, checked against the
// stored bytes on every read, so it can never answer with an outdated item.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document_library/analysis_cache.hpp"
#include "document_library/exact_copy_confirmation.hpp"
#include "document_library/filing_operation.hpp"
#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_item_list.hpp"
#include "document_library/library_root.hpp"
#include "document_library/sqlite_rename_journal.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace support {
class Database;
}

namespace document_library {

class DecodedItemCache;

class DocumentLibraryStore {
public:
    // Creates the folder, opens (or creates) the database with foreign keys
    // on, applies the pending migrations and imports the older JSON rename
    // journal once when a URL for it is given. Throws the first failure.
    explicit DocumentLibraryStore(const support::FileURL& url,
                                  const std::optional<support::FileURL>& legacyJournalURL = std::nullopt);
    ~DocumentLibraryStore();
    DocumentLibraryStore(const DocumentLibraryStore&) = delete;
    DocumentLibraryStore& operator=(const DocumentLibraryStore&) = delete;

    // The rename journal on the same database, its lock file beside it
    // ("library.sqlite.journal-lock").
    SQLiteRenameJournal& journal() noexcept { return *journal_; }

    // Runs fn holding the journal's lock and returns its result: filing and
    // rename-journal work exclude each other, across processes too. Nested
    // use on one thread does not block. Store calls may run inside fn; the
    // lock is always taken before, never inside, a database access.
    template <typename Fn>
    decltype(auto) withExclusiveFilingAccess(Fn&& fn) {
        return journal_->withExclusiveAccess(std::forward<Fn>(fn));
    }

    std::vector<LibraryRoot> roots();
    void saveRoot(const LibraryRoot& root);
    // Detaches the folder's items (they stay, without rootID) and deletes it.
    void removeRoot(const support::UUID& id);

    std::vector<LibraryItem> items();
    // The same list, shared instead of copied: a read that finds every row
    // as the previous one left it hands out that read's list again, and one
    // that finds some rows changed shares the other rows' items with it.
    // The list never changes; a later write shows in the next read's list.
    std::shared_ptr<const LibraryItemList> sharedItems();
    // Keeps what earlier observations of the same file version learned
    // (suppression stamp, first sighting, presence at observation start),
    // applies the review-after-undo rule and refuses a second item for the
    // same source path, all in one transaction.
    void saveItem(const LibraryItem& item);

    std::vector<FilingProfile> filingProfiles();
    void saveFilingProfile(const FilingProfile& profile);
    void removeFilingProfile(const support::UUID& id);

    std::vector<FilingOperation> filingOperations();
    std::optional<FilingOperation> filingOperation(const support::UUID& id);
    // The created_at column keeps the first save's value.
    void saveFilingOperation(const FilingOperation& operation);
    std::vector<FilingOperationStep> filingSteps(const support::UUID& operationID);
    void saveFilingStep(const FilingOperationStep& step);
    // The partial or failed operations that have steps and every one of
    // them completed: a write that reported an error had landed. One query,
    // nothing decoded, for the recovery that runs with every reload.
    std::vector<support::UUID> stoppedFilingOperationsWithEveryStepCompleted();

    // A note the application keeps about a stored filing operation as it
    // stands now (the sentence of a refusal, with its way out): it stands
    // while the operation stays stored as it was, and lapses with the next
    // write of the operation (the engine's next step on it). Nothing is
    // kept for an operation the library does not store. The notes live in
    // the metadata table, so the stored records keep their form.
    void saveFilingOperationNote(const support::UUID& operationID, const std::string& note);
    std::optional<std::string> filingOperationNote(const support::UUID& operationID);
    // The notes that stand, by operation.
    std::map<support::UUID, std::string> filingOperationNotes();

    std::optional<AnalysisCacheEntry> analysisCacheEntry(const AnalysisCacheKey& key);
    // At most one entry per key: a second one replaces the first.
    void saveAnalysisCacheEntry(const AnalysisCacheEntry& entry);

    std::vector<ExactCopyConfirmation> exactCopyConfirmations();
    // One row per pair of files and revisions, in either order.
    void saveExactCopyConfirmation(const ExactCopyConfirmation& confirmation);

    // Reserves one of the day's attempts; false when the limit is reached,
    // the limit is below 1, or the request key was already reserved and
    // `allowRepeat` is false.
    bool reserveAnalysisAttempt(const std::string& day, std::int64_t limit,
                                const std::optional<std::string>& requestKey, bool allowRepeat);
    std::int64_t analysisAttemptCount(const std::string& day);

private:
    // Copies the entries of the older JSON journal once, together with the
    // marker that says so; a missing file is tried again next time.
    void importLegacyJournal(const support::FileURL& legacyJournalURL);

    std::shared_ptr<support::Database> database_;
    std::unique_ptr<SQLiteRenameJournal> journal_;
    std::unique_ptr<DecodedItemCache> itemCache_;
};

}  // namespace document_library
