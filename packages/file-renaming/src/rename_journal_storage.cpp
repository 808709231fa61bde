#include "file_renaming/rename_journal_storage.hpp"

#include "file_renaming/journal_resolution.hpp"

namespace file_renaming {

std::vector<RenameJournalEntry> RenameJournalStorage::entries(const support::UUID& operation) {
    std::vector<RenameJournalEntry> matching;
    for (auto& entry : load())
        if (entry.operationID == operation) matching.push_back(std::move(entry));
    return matching;
}

void RenameJournalStorage::reconcile() {
    withExclusiveAccess([this] {
        for (const auto& entry : load()) {
            // Entries written without an operation are never settled here;
            // they keep blocking new renames until someone looks at them.
            if (!entry.operationID) continue;
            if (entry.state != RenameJournalState::pending &&
                entry.state != RenameJournalState::undoPending)
                continue;
            auto resolved = resolvedJournalEntry(entry);
            if (!resolved)
                remove(entry.id);
            else if (resolved->state != entry.state)
                update(*resolved);
        }
    });
}

}  // namespace file_renaming
