#include "coordinator/filing/operation_history.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "document_library/document_library_store.hpp"
#include "file_renaming/coding.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingStepKind;
using file_renaming::RenameJournalEntry;
using file_renaming::RenameJournalState;
using Kind = OperationHistoryRecord::Kind;

OperationHistoryRecord filingRecord(const document_library::FilingOperation& operation,
                                    const std::vector<document_library::FilingOperationStep>& steps) {
    OperationHistoryRecord record{operation.id,        Kind::filing,        std::string(rawValue(operation.state)),
                                  operation.sourceURL, operation.createdAt, operation.updatedAt,
                                  operation.failure,   {}};
    for (const auto& step : steps)
        record.steps.push_back({step.id, step.ordinal,
                                step.kind == FilingStepKind::copy ? "Arbeitskopie" : "Original verschieben",
                                std::string(rawValue(step.state)), step.sourceURL, step.destinationURL,
                                step.failure});
    return record;
}

}  // namespace

std::string_view rawValue(OperationHistoryRecord::Kind kind) {
    switch (kind) {
    case Kind::filing:
        return "filing";
    case Kind::rename:
        return "rename";
    case Kind::legacyRename:
        break;
    }
    return "legacyRename";
}

RenameJournalState aggregateRenameState(const std::vector<RenameJournalState>& states) {
    for (const auto wanted : {RenameJournalState::undoPending, RenameJournalState::completed, RenameJournalState::pending})
        if (std::find(states.begin(), states.end(), wanted) != states.end()) return wanted;
    return RenameJournalState::undone;
}

std::optional<OperationHistoryRecord> renameRecord(const support::UUID& id, Kind kind,
                                                   std::vector<RenameJournalEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RenameJournalEntry& a, const RenameJournalEntry& b) { return a.completedAt < b.completedAt; });
    if (entries.empty()) return std::nullopt;
    std::vector<RenameJournalState> states;
    for (const auto& entry : entries) states.push_back(entry.state);
    OperationHistoryRecord record{id,
                                  kind,
                                  std::string(file_renaming::rawValue(aggregateRenameState(states))),
                                  entries.front().sourceURL,
                                  entries.front().completedAt,
                                  entries.back().completedAt,
                                  std::nullopt,
                                  {}};
    std::int64_t ordinal = 0;
    for (const auto& entry : entries)
        record.steps.push_back({entry.id, ordinal++, "Umbenennung", std::string(file_renaming::rawValue(entry.state)),
                                entry.sourceURL, entry.destinationURL, std::nullopt});
    return record;
}

std::vector<OperationHistoryRecord> makeOperationHistory(document_library::DocumentLibraryStore& store) {
    std::vector<OperationHistoryRecord> records;
    for (const auto& operation : store.filingOperations())
        records.push_back(filingRecord(operation, store.filingSteps(operation.id)));

    const std::vector<RenameJournalEntry> entries = store.journal().load();
    // Groups in the order their first entry appears in the journal.
    std::vector<support::UUID> groupOrder;
    std::map<support::UUID, std::vector<RenameJournalEntry>> groups;
    for (const auto& entry : entries) {
        if (!entry.operationID) continue;
        auto& group = groups[*entry.operationID];
        if (group.empty()) groupOrder.push_back(*entry.operationID);
        group.push_back(entry);
    }
    for (const auto& id : groupOrder)
        if (auto record = renameRecord(id, Kind::rename, groups[id])) records.push_back(std::move(*record));
    for (const auto& entry : entries)
        if (!entry.operationID)
            if (auto record = renameRecord(entry.id, Kind::legacyRename, {entry})) records.push_back(std::move(*record));

    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return a.createdAt > b.createdAt;
    });
    return records;
}

}  // namespace vaderuzuze
