#pragma once
// One journalled rename. The entry is written before the file is touched and
// settled afterwards, so an interrupted rename can be decided from the disk.
#include <optional>

#include "file_renaming/rename_fingerprint.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace file_renaming {

enum class RenameJournalState { pending, completed, undoPending, undone };

struct RenameJournalEntry {
    support::UUID id;
    support::FileURL sourceURL;
    support::FileURL destinationURL;
    RenameFingerprint fingerprint;
    RenameJournalState state = RenameJournalState::pending;
    support::Date completedAt;
    std::optional<support::UUID> operationID;

    friend bool operator==(const RenameJournalEntry&, const RenameJournalEntry&) = default;
};

}  // namespace file_renaming
