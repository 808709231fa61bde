// The PDFs an inbox folder already holds when it is first watched are not
// new arrivals: they are recorded once as waiting items present at
// observation start, which keeps automatic filing away from them. A pause
// stops the recording between two writes: each write checks the token
// under its lock and holds the lock until the write is done, so once
// stop() has cleared the token no write of the stopped period follows.
#include <map>
#include <mutex>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using file_renaming::RenameFingerprint;
using file_renaming::RenameJournalEntry;
using file_renaming::RenameJournalState;

constexpr const char* kBaselineReason = "Vor Beginn der Beobachtung vorhanden";

template <typename Write>
void writeWhileActive(InboxBaselineToken& token, Write&& write) {
    std::lock_guard<std::mutex> held(token.lock);
    if (!token.active) throw support::CancellationError();
    write();
}

// A file that a completed rename produced and that still is exactly what
// the rename moved is the user's renamed document, not an old one. Only
// the last completed rename to this path speaks for it.
bool isUnchangedRenameResult(const ObservedPDF& file, const std::vector<RenameJournalEntry>& completed) {
    for (auto entry = completed.rbegin(); entry != completed.rend(); ++entry) {
        if (entry->destinationURL.standardized() != file.url) continue;
        try {
            return RenameFingerprint::capture(file.url) == entry->fingerprint;
        } catch (const std::exception&) {
            return false;
        }
    }
    return false;
}

}  // namespace

void InboxCoordinator::recordInboxBaseline(const LibraryRoot& root, const InboxInventoryResult& scan,
                                           support::Date now, Store& store, InboxBaselineToken& token,
                                           const std::function<void()>& afterWrite) {
    {
        std::lock_guard<std::mutex> held(token.lock);
        if (!token.active) throw support::CancellationError();
    }

    std::vector<LibraryItem> items = store.items();
    std::map<support::FileURL, std::size_t> itemBySource;
    for (std::size_t index = 0; index < items.size(); ++index)
        itemBySource.emplace(items[index].sourceURL.standardized(), index);

    const StepsByDestination stepsByDestination = completedFilingStepsByDestination(store);

    std::vector<RenameJournalEntry> completedRenames;
    for (auto& entry : store.journal().load())
        if (entry.state == RenameJournalState::completed) completedRenames.push_back(std::move(entry));

    for (const ObservedPDF& file : scan.files) {
        if (isVerifiedPublishedOutput(file.url, stepsByDestination)) continue;
        if (isUnchangedRenameResult(file, completedRenames)) continue;

        LibraryItem item = [&] {
            const auto known = itemBySource.find(file.url);
            if (known != itemBySource.end()) return items[known->second];
            return LibraryItem(support::UUID::random(), root.id, file.url, file.stamp, std::nullopt,
                               file.url.lastPathComponent(), std::nullopt, kBaselineReason,
                               LibraryItemState::waiting, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, now, std::nullopt);
        }();
        // An item that already carries the mark, either way, was decided
        // before; one recorded by an interrupted baseline is not written twice.
        if (item.presentAtObservationStart) continue;
        item.presentAtObservationStart = true;

        writeWhileActive(token, [&] { store.saveItem(item); });
        if (afterWrite) afterWrite();
    }

    // An incomplete inventory leaves the baseline open: the next scan
    // records what this one could not see.
    if (!scan.complete) return;
    LibraryRoot stamped = root;
    stamped.baselineCompletedAt = now;
    writeWhileActive(token, [&] { store.saveRoot(stamped); });
}

}  // namespace vaderuzuze
