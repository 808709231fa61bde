#pragma once
// The operation history as the history screen reads it: every journalled
// operation of the library, newest first. Filing operations with their
// steps, rename operations (renames that share an operation id) and the
// renames journalled before there were operation ids, one record each.
// Plain records; state names are the journals' case names, which the
// screen turns into its own labels.
#include <optional>
#include <string>
#include <vector>

#include "file_renaming/rename_journal_entry.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

struct OperationHistoryStep {
    support::UUID id;
    std::int64_t ordinal = 0;
    std::string kindLabel;
    std::string state;
    support::FileURL sourceURL;
    support::FileURL destinationURL;
    std::optional<std::string> failure;

    friend bool operator==(const OperationHistoryStep&, const OperationHistoryStep&) = default;
};

struct OperationHistoryRecord {
    enum class Kind { filing, rename, legacyRename };

    support::UUID id;
    Kind kind = Kind::filing;
    std::string state;
    support::FileURL sourceURL;
    support::Date createdAt;
    support::Date updatedAt;
    std::optional<std::string> failure;
    std::vector<OperationHistoryStep> steps;

    friend bool operator==(const OperationHistoryRecord&, const OperationHistoryRecord&) = default;
};

// "filing", "rename", "legacyRename".
std::string_view rawValue(OperationHistoryRecord::Kind kind);

// Blocking; throws the store's and the rename journal's errors.
std::vector<OperationHistoryRecord> makeOperationHistory(document_library::DocumentLibraryStore& store);

// The record of one rename operation (or one legacy entry), from its
// entries in journal order; none without entries.
std::optional<OperationHistoryRecord> renameRecord(const support::UUID& id, OperationHistoryRecord::Kind kind,
                                                   std::vector<file_renaming::RenameJournalEntry> entries);

// undoPending when any entry is, else completed when any is, else pending
// when any is, else (all undone, or none) undone.
file_renaming::RenameJournalState aggregateRenameState(const std::vector<file_renaming::RenameJournalState>& states);

}  // namespace vaderuzuze
