#pragma once
// The operation history as the history screen reads it: every journalled
// operation of the library, newest first. Filing operations with their
// steps, rename operations (renames that share an operation id) and the
// renames journalled before there were operation ids, one record each.
// Plain records; state names are the journals' case names, which the
// screens turn into German through OperationHistoryRecord::label, the one
// label table of every state name. Equality and hashing cover every field.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
    // The journal records the file this filing step put in place.
    bool published = false;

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
    // Filing: the line of a refused undo or discard that holds the
    // operation as stored (German, for display), for as long as the
    // operation stays as that refusal left it; absent otherwise.
    std::optional<std::string> refusal;

    // Only filing operations are reconciled from the history, and only
    // while reconcile can still move them (pending, running, partial,
    // failed; a blocked one it answers as stored).
    bool canReconcile() const;
    // A filing in any known state but undone; a rename with a step in
    // completed or undoPending; never a legacy rename.
    bool canUndo() const;
    // A failed or blocked filing none of whose steps put a file in place.
    bool canDiscard() const;
    // An unsettled filing, which undo ends: its undo is offered first.
    bool undoFirst() const;
    // The German label of a state name of a record or step, compared
    // exactly; "Status unbekannt" for any other text.
    static std::string label(std::string_view state);

    friend bool operator==(const OperationHistoryRecord&, const OperationHistoryRecord&) = default;
};

// "filing", "rename", "legacyRename".
std::string_view rawValue(OperationHistoryRecord::Kind kind);
// The kind of one of those texts exactly; none for any other text.
std::optional<OperationHistoryRecord::Kind> kindFromRawValue(std::string_view text);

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

template <>
struct std::hash<vaderuzuze::OperationHistoryStep> {
    std::size_t operator()(const vaderuzuze::OperationHistoryStep& step) const noexcept;
};

template <>
struct std::hash<vaderuzuze::OperationHistoryRecord> {
    std::size_t operator()(const vaderuzuze::OperationHistoryRecord& record) const noexcept;
};
