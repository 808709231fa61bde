/*
 * Builds one history of filings and renames from the library store and tells which actions a
 * record allows. makeOperationHistory turns each stored filing with its steps into a record, then
 * gathers the rename journal's entries by operation, and sorts the lot by last change. States are
 * kept in the records as raw text, so the action checks and the German labels work on those
 * strings. The hashes at the end run over the same records field by field.
 */
#include "coordinator/filing/operation_history.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "coordinator/filing/filing_operation_actions.hpp"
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
    // The values go in by position, so they must follow the order in which the record declares its
    // fields. The empty last one is the refusal, which makeOperationHistory fills in afterwards.
    OperationHistoryRecord record{operation.id,        Kind::filing,        std::string(rawValue(operation.state)),
                                  operation.sourceURL, operation.createdAt, operation.updatedAt,
                                  operation.failure,   {},                  std::nullopt};
    for (const auto& step : steps)
        record.steps.push_back({step.id, step.ordinal,
                                step.kind == FilingStepKind::copy ? "Arbeitskopie" : "Original verschieben",
                                std::string(rawValue(step.state)), step.sourceURL, step.destinationURL,
                                step.failure, step.publishedFileIdentity.has_value()});
    return record;
}

// Field after field, in the records' order, so that two records equal by
// operator== always hash alike.
class FieldHash {
public:
    FieldHash& add(std::string_view text) { return mix(std::hash<std::string_view>{}(text)); }
    // A std::string converts both to string_view and to optional<std::string>; without this
    // overload such a call would be ambiguous.
    FieldHash& add(const std::string& text) { return add(std::string_view(text)); }
    FieldHash& add(const support::UUID& id) {
        for (const auto byte : id.bytes()) mix(byte);
        return *this;
    }
    FieldHash& add(const support::FileURL& url) { return add(url.absoluteString()); }
    FieldHash& add(const support::Date& date) { return mix(std::hash<double>{}(date.secondsSinceReferenceDate)); }
    FieldHash& add(std::int64_t number) { return mix(std::hash<std::int64_t>{}(number)); }
    // The presence mark goes in first, so that a missing text and an empty one feed different
    // parts: 0 alone for the missing one, 1 and then the text's hash for the empty one.
    FieldHash& add(const std::optional<std::string>& text) {
        mix(text.has_value() ? std::size_t{1} : std::size_t{0});
        return text ? add(*text) : *this;
    }
    FieldHash& addHash(std::size_t hash) { return mix(hash); }
    std::size_t value() const noexcept { return value_; }

private:
    // Each part is combined with the value so far, which makes the order of the add calls count.
    // The arithmetic is unsigned, so overflow just wraps.
    FieldHash& mix(std::size_t part) {
        value_ ^= part + 0x9e3779b97f4a7c15ULL + (value_ << 6) + (value_ >> 2);
        return *this;
    }
    std::size_t value_ = 0;
};

bool isOneOf(std::string_view state, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), state) != names.end();
}

// One step that put a file in place is enough to count the whole filing as published, whatever the
// other steps did; a filing without steps counts as not published.
FilingOperationActions filingActions(const OperationHistoryRecord& record) {
    const bool published = std::any_of(record.steps.begin(), record.steps.end(), [](const OperationHistoryStep& step) {
        return filingStepPutAFileInPlace(step.state, step.published);
    });
    return filingOperationActions(record.state, published);
}

}  // namespace

bool OperationHistoryRecord::canReconcile() const { return kind == Kind::filing && filingActions(*this).reconcile; }

bool OperationHistoryRecord::canDiscard() const { return kind == Kind::filing && filingActions(*this).discard; }

bool OperationHistoryRecord::undoFirst() const { return kind == Kind::filing && filingActions(*this).undoFirst; }

// A rename is judged by its steps and not by its summed-up state: with one step undone and another
// completed it can still be undone. A legacy rename never can.
bool OperationHistoryRecord::canUndo() const {
    switch (kind) {
    case Kind::filing:
        return filingActions(*this).undo;
    case Kind::rename:
        return std::any_of(steps.begin(), steps.end(), [](const OperationHistoryStep& step) {
            return isOneOf(step.state, {"completed", "undoPending"});
        });
    case Kind::legacyRename:
        break;
    }
    return false;
}

// The match is exact, and a text missing from the table gets the general answer instead of an
// error.
std::string OperationHistoryRecord::label(std::string_view state) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"pending", "wartet"},
        {"running", "l\u00E4uft"},
        {"partial", "teilweise"},
        {"completed", "erledigt"},
        {"undoPending", "R\u00FCckg\u00E4ngig l\u00E4uft"},
        {"undone", "r\u00FCckg\u00E4ngig"},
        {"failed", "fehlgeschlagen"},
        {"blocked", "blockiert"},
        {"intentRecorded", "geplant"},
        {"prepared", "vorbereitet"},
    };
    for (const auto& [name, label] : kLabels)
        if (name == state) return std::string(label);
    return "Status unbekannt";
}

// Reverses rawValue by trying each kind in turn, so a new kind must join this list as well, or its
// text yields nothing.
std::optional<OperationHistoryRecord::Kind> kindFromRawValue(std::string_view text) {
    for (const Kind kind : {Kind::filing, Kind::rename, Kind::legacyRename})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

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

// The first state in this order that occurs anywhere wins: undone, completed and pending together
// give completed. Undone remains only when no entry has another state, which includes an empty
// list.
RenameJournalState aggregateRenameState(const std::vector<RenameJournalState>& states) {
    for (const auto wanted : {RenameJournalState::undoPending, RenameJournalState::completed, RenameJournalState::pending})
        if (std::find(states.begin(), states.end(), wanted) != states.end()) return wanted;
    return RenameJournalState::undone;
}

std::optional<OperationHistoryRecord> renameRecord(const support::UUID& id, Kind kind,
                                                   std::vector<RenameJournalEntry> entries) {
    // After the sort the first entry supplies the source and the creation date, the last one the
    // update date. Renames from A to B at 10 and from B to C at 20 give source A, created 10,
    // updated 20. Equal dates keep the journal's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RenameJournalEntry& a, const RenameJournalEntry& b) { return a.completedAt < b.completedAt; });
    // Must come before front() and back() below, which are undefined on an empty list.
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
                                  {},
                                  std::nullopt};
    std::int64_t ordinal = 0;
    for (const auto& entry : entries)
        record.steps.push_back({entry.id, ordinal++, "Umbenennung", std::string(file_renaming::rawValue(entry.state)),
                                entry.sourceURL, entry.destinationURL, std::nullopt, false});
    return record;
}

std::vector<OperationHistoryRecord> makeOperationHistory(document_library::DocumentLibraryStore& store) {
    std::vector<OperationHistoryRecord> records;
    const std::map<support::UUID, std::string> refusals = store.filingOperationNotes();
    for (const auto& operation : store.filingOperations()) {
        records.push_back(filingRecord(operation, store.filingSteps(operation.id)));
        if (const auto refusal = refusals.find(operation.id); refusal != refusals.end())
            records.back().refusal = refusal->second;
    }

    const std::vector<RenameJournalEntry> entries = store.journal().load();
    // Groups in the order their first entry appears in the journal.
    std::vector<support::UUID> groupOrder;
    // The map sorts by UUID, hence the separate list that remembers the order of appearance.
    std::map<support::UUID, std::vector<RenameJournalEntry>> groups;
    for (const auto& entry : entries) {
        if (!entry.operationID) continue;
        auto& group = groups[*entry.operationID];
        // An empty group has just been created by the lookup above, so each operation is noted
        // once.
        if (group.empty()) groupOrder.push_back(*entry.operationID);
        group.push_back(entry);
    }
    for (const auto& id : groupOrder)
        if (auto record = renameRecord(id, Kind::rename, groups[id])) records.push_back(std::move(*record));
    // Without an operation to name, the entry's own id becomes the record's id, and each entry
    // stands alone.
    for (const auto& entry : entries)
        if (!entry.operationID)
            if (auto record = renameRecord(entry.id, Kind::legacyRename, {entry})) records.push_back(std::move(*record));

    // Latest change first, then latest creation. Records equal in both keep the order they were
    // added in: filings, grouped renames, legacy renames.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return a.createdAt > b.createdAt;
    });
    return records;
}

}  // namespace vaderuzuze

// Equal steps must hash alike, so only fields that operator== compares may be added here.
std::size_t std::hash<vaderuzuze::OperationHistoryStep>::operator()(
    const vaderuzuze::OperationHistoryStep& step) const noexcept {
    return vaderuzuze::FieldHash{}
        .add(step.id)
        .add(step.ordinal)
        .add(step.kindLabel)
        .add(step.state)
        .add(step.sourceURL)
        .add(step.destinationURL)
        .add(step.failure)
        .add(std::int64_t{step.published ? 1 : 0})
        .value();
}

std::size_t std::hash<vaderuzuze::OperationHistoryRecord>::operator()(
    const vaderuzuze::OperationHistoryRecord& record) const noexcept {
    vaderuzuze::FieldHash hash;
    hash.add(record.id)
        .add(vaderuzuze::rawValue(record.kind))
        .add(record.state)
        .add(record.sourceURL)
        .add(record.createdAt)
        .add(record.updatedAt)
        .add(record.failure);
    // Steps go in by their finished hashes and in sequence, so the same steps in another order
    // normally give another value.
    for (const auto& step : record.steps) hash.addHash(std::hash<vaderuzuze::OperationHistoryStep>{}(step));
    hash.add(record.refusal);
    return hash.value();
}
