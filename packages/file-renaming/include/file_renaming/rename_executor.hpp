#pragma once
// Carries out validated renames and undoes journalled ones. Every move is a
// no-overwrite move; with a journal every move is recorded before it happens
// and settled after it, and undo moves a file back only once its fingerprint
// proves it is the file the journal recorded.
#include <optional>
#include <string>
#include <vector>

#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "file_renaming/rename_journal_storage.hpp"
#include "file_renaming/rename_proposal.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace file_renaming {

struct RenameResult {
    RenameProposal proposal;  // for undo, the reverse proposal
    std::optional<support::FileURL> destinationURL;  // where the file now is, after a move
    std::optional<std::string> errorMessage;
    std::optional<RenameFailure> failure;  // when the error was a RenameFailure

    // A result may carry a destination and a message at once (moved, but the
    // journal could not be completed); that is no success.
    bool didSucceed() const noexcept { return destinationURL && !errorMessage; }
};

struct RenameExecutor {
    // One result per proposal, in input order. Never fails. Without a
    // journal only the JSON journal type's process lock is held.
    static std::vector<RenameResult> apply(const std::vector<RenameProposal>& proposals,
                                           RenameJournalStorage* journal,
                                           const support::UUID& operationID);

    // Undoes the completed entries of one operation, the most recent first.
    // Fails only when the journal cannot be locked, reconciled or loaded.
    static std::vector<RenameResult> undo(const support::UUID& operation,
                                          RenameJournalStorage& journal);

    // Undoes one entry. Never fails.
    static RenameResult undo(const RenameJournalEntry& entry, RenameJournalStorage* journal);

    // The failure of an exclusive rename that failed with `errnoValue`.
    static RenameFailure failure(int errnoValue, const support::FileURL& source);
};

}  // namespace file_renaming
