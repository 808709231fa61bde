// The history records' rules: which actions a record offers, the one label
// table of state names, the kinds' raw texts, and equality and hashing over
// every field.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/operation_history.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {
namespace {

using Kind = OperationHistoryRecord::Kind;

// Ids are drawn afresh on each call, so two steps built from the same state still compare unequal;
// a test that needs equal steps has to copy one. The values are positional: ordinal 0, no failure
// and `published` false are the neutral defaults, which leaves `state` as what the cases vary.
OperationHistoryStep step(const std::string& state) {
    return {support::UUID::random(),
            0,
            "Umbenennung",
            state,
            support::FileURL::fromPath("/Eingang/a.pdf"),
            support::FileURL::fromPath("/Eingang/b.pdf"),
            std::nullopt,
            false};
}

// A step whose published file the journal records, in `state`.
OperationHistoryStep publishedStep(const std::string& state) {
    OperationHistoryStep published = step(state);
    // Set apart from the state text, because a step may be blocked after its file arrived. With
    // `state` "blocked" alone, the discard cases could not tell that step from one that did
    // nothing.
    published.published = true;
    return published;
}

// Without `steps` the record has none, which suits the filing rows, whose reconcile and undo
// answers rest on the record's state. Rename rows must pass steps, since their undo is decided
// there.
OperationHistoryRecord record(Kind kind, const std::string& state, std::vector<OperationHistoryStep> steps = {}) {
    // The times 100 and 200 are fixed, so the equality test can change them to 101 and 201 and be
    // sure of a difference.
    return {support::UUID::random(),
            kind,
            state,
            support::FileURL::fromPath("/Eingang/a.pdf"),
            {100},
            {200},
            std::nullopt,
            std::move(steps),
            std::nullopt};
}

// Each row gives both answers for one record. Filings are judged by an exact, case-sensitive match
// of their state: "failed" offers both actions, "Failed" neither. Legacy renames offer neither,
// whatever their state or steps.
TEST(OperationHistoryRecords, ActionsFollowKindAndState) {
    struct Case {
        const char* name;
        OperationHistoryRecord record;
        bool reconcile;
        bool undo;
    };
    // For a rename, one step in "completed" or "undoPending" is enough for undo. The record marked
    // "undone" with steps undone and completed is still undoable, while the one marked "completed"
    // with two pending steps is not. No steps means nothing to undo.
    const std::vector<Case> cases = {
        // Undo ends every filing that is not undone; reconcile answers a
        // blocked one as stored.
        {"filing pending", record(Kind::filing, "pending"), true, true},
        {"filing running", record(Kind::filing, "running"), true, true},
        {"filing partial", record(Kind::filing, "partial"), true, true},
        {"filing blocked", record(Kind::filing, "blocked"), false, true},
        {"filing failed", record(Kind::filing, "failed"), true, true},
        {"filing completed", record(Kind::filing, "completed"), false, true},
        {"filing undoPending", record(Kind::filing, "undoPending"), false, true},
        {"filing undone", record(Kind::filing, "undone"), false, false},
        {"filing unknown state", record(Kind::filing, "exploded"), false, false},
        {"filing state with a capital", record(Kind::filing, "Completed"), false, false},
        {"filing state with a capital (reconcile)", record(Kind::filing, "Failed"), false, false},
        {"filing empty state", record(Kind::filing, ""), false, false},
        // A rename goes by its steps, never by its own state.
        {"rename undone and completed", record(Kind::rename, "undone", {step("undone"), step("completed")}), false,
         true},
        {"rename with a step undoPending", record(Kind::rename, "pending", {step("undoPending")}), false, true},
        {"rename all pending", record(Kind::rename, "completed", {step("pending"), step("pending")}), false, false},
        {"rename all undone", record(Kind::rename, "completed", {step("undone"), step("undone")}), false, false},
        {"rename without steps", record(Kind::rename, "completed"), false, false},
        {"rename step with a capital", record(Kind::rename, "completed", {step("Completed")}), false, false},
        {"legacy completed", record(Kind::legacyRename, "completed", {step("completed")}), false, false},
        {"legacy pending", record(Kind::legacyRename, "pending", {step("pending")}), false, false},
    };
    // EXPECT rather than ASSERT lets the loop go on after a wrong row, and the name printed with
    // it tells which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(c.record.canReconcile(), c.reconcile) << c.name;
        EXPECT_EQ(c.record.canUndo(), c.undo) << c.name;
    }
}

// Discard closes only a failed or blocked filing none of whose steps put a
// file in place; it refuses every other, so it is not offered there.
TEST(OperationHistoryRecords, DiscardIsOfferedOnlyWhereNothingWasPutInPlace) {
    // A separate table from the one above, since discard looks at the filing's state and its steps
    // together, where the other actions look at one of them.
    struct Case {
        const char* name;
        OperationHistoryRecord record;
        bool discard;
    };
    // A step counts as having put a file in place when it is completed, undoPending or flagged
    // published. So blocked with {intentRecorded, blocked} may be discarded, but blocked with
    // {published blocked, pending} may not. "prepared" does not count yet. A failed filing without
    // steps passes, because no step speaks against it.
    const std::vector<Case> cases = {
        {"failed, nothing done", record(Kind::filing, "failed", {step("failed")}), true},
        {"blocked, nothing done", record(Kind::filing, "blocked", {step("intentRecorded"), step("blocked")}), true},
        {"blocked, a step prepared", record(Kind::filing, "blocked", {step("prepared"), step("pending")}), true},
        {"blocked, a copy in place", record(Kind::filing, "blocked", {step("completed"), step("blocked")}), false},
        {"blocked, a copy put in place and blocked since",
         record(Kind::filing, "blocked", {publishedStep("blocked"), step("pending")}), false},
        {"failed, a copy in place", record(Kind::filing, "failed", {step("completed"), step("failed")}), false},
        {"failed, an undo under way", record(Kind::filing, "failed", {step("undoPending"), step("failed")}), false},
        {"failed, without steps", record(Kind::filing, "failed"), true},
        {"partial", record(Kind::filing, "partial", {step("completed"), step("failed")}), false},
        {"completed", record(Kind::filing, "completed", {step("completed")}), false},
        {"pending", record(Kind::filing, "pending", {step("pending")}), false},
        {"undone", record(Kind::filing, "undone", {step("undone")}), false},
        {"failed with a capital", record(Kind::filing, "Failed"), false},
        {"rename", record(Kind::rename, "failed", {step("failed")}), false},
        {"legacy", record(Kind::legacyRename, "blocked", {step("pending")}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.record.canDiscard(), c.discard) << c.name;
}

// The same function labels record states and step states such as "prepared". Lookup is by the
// whole text: a capital, a trailing space, the prefix "undo" or an empty text falls through to the
// unknown label instead of the nearest match.
TEST(OperationHistoryRecords, OneLabelTableForEveryStateName) {
    const std::vector<std::pair<std::string, std::string>> labels = {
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
        {"Completed", "Status unbekannt"},
        {"", "Status unbekannt"},
        {"completed ", "Status unbekannt"},
        {"undo", "Status unbekannt"},
    };
    for (const auto& [state, label] : labels) EXPECT_EQ(OperationHistoryRecord::label(state), label) << state;
}

TEST(OperationHistoryRecords, KindsRoundTripTheirRawTextsAndNothingElse) {
    // The kinds are listed by hand, so a new kind is not covered until it is added to this list.
    for (const Kind kind : {Kind::filing, Kind::rename, Kind::legacyRename})
        EXPECT_EQ(kindFromRawValue(rawValue(kind)), kind) << rawValue(kind);
    // Pins the literal text. The round trip alone would still pass if both conversions changed
    // together.
    EXPECT_EQ(rawValue(Kind::legacyRename), "legacyRename");
    // Near misses must give no kind at all rather than a default: wrong case, a shortened name, a
    // trailing space and the empty text.
    for (const char* other : {"Filing", "", "legacy", "rename ", "legacyrename"})
        EXPECT_EQ(kindFromRawValue(other), std::nullopt) << other;
}

TEST(OperationHistoryRecords, EqualityAndHashingSeeEveryField) {
    // One shared base step, copied wherever it is needed, keeps the random id equal on both sides
    // of the comparisons.
    OperationHistoryStep baseStep = step("completed");
    baseStep.failure = "operation not supported";
    OperationHistoryRecord base = record(Kind::filing, "completed", {baseStep});
    // Needed by the "failure" edit below, which resets the field to nullopt; on a base without a
    // failure that edit would change nothing and the inequality check would fail.
    base.failure = "boom";
    const std::hash<OperationHistoryRecord> hashRecord;
    const std::hash<OperationHistoryStep> hashStep;
    EXPECT_EQ(base, OperationHistoryRecord(base));
    // Equal values must hash equally, or a hashed container would not find a record by its copy.
    EXPECT_EQ(hashRecord(base), hashRecord(OperationHistoryRecord(base)));

    using RecordEdit = std::function<void(OperationHistoryRecord&)>;
    // Each edit touches one field and must set a value that differs from the base, for example
    // kind from filing to rename, or steps from one to none.
    const std::vector<std::pair<const char*, RecordEdit>> recordEdits = {
        {"id", [](auto& r) { r.id = support::UUID::random(); }},
        {"kind", [](auto& r) { r.kind = Kind::rename; }},
        {"state", [](auto& r) { r.state = "undone"; }},
        {"sourceURL", [](auto& r) { r.sourceURL = support::FileURL::fromPath("/Eingang/c.pdf"); }},
        {"createdAt", [](auto& r) { r.createdAt = {101}; }},
        {"updatedAt", [](auto& r) { r.updatedAt = {201}; }},
        {"failure", [](auto& r) { r.failure = std::nullopt; }},
        {"steps", [](auto& r) { r.steps.clear(); }},
    };
    for (const auto& [field, edit] : recordEdits) {
        // A fresh copy per edit keeps the changes from piling up, so a failure points at the one
        // field named.
        OperationHistoryRecord changed = base;
        edit(changed);
        EXPECT_NE(changed, base) << field;
        // Stricter than a hash has to be, since unequal values may collide. Here a differing hash
        // is the sign that the field is fed into it.
        EXPECT_NE(hashRecord(changed), hashRecord(base)) << field;
    }

    using StepEdit = std::function<void(OperationHistoryStep&)>;
    // Measured against `baseStep`: ordinal goes from 0 to 1, published from false to true, and the
    // failure text becomes an empty one, which must still count as a change.
    const std::vector<std::pair<const char*, StepEdit>> stepEdits = {
        {"id", [](auto& s) { s.id = support::UUID::random(); }},
        {"ordinal", [](auto& s) { s.ordinal = 1; }},
        {"kindLabel", [](auto& s) { s.kindLabel = "Arbeitskopie"; }},
        {"state", [](auto& s) { s.state = "undone"; }},
        {"sourceURL", [](auto& s) { s.sourceURL = support::FileURL::fromPath("/Eingang/x.pdf"); }},
        {"destinationURL", [](auto& s) { s.destinationURL = support::FileURL::fromPath("/Ablage/b.pdf"); }},
        {"failure", [](auto& s) { s.failure = ""; }},
        {"published", [](auto& s) { s.published = true; }},
    };
    for (const auto& [field, edit] : stepEdits) {
        OperationHistoryStep changed = baseStep;
        edit(changed);
        EXPECT_NE(changed, baseStep) << field;
        EXPECT_NE(hashStep(changed), hashStep(baseStep)) << field;
        OperationHistoryRecord withChangedStep = base;
        // The record still has exactly one step, so a comparison or hash that looked at the number
        // of steps would miss the change. Their contents have to take part.
        withChangedStep.steps = {changed};
        EXPECT_NE(withChangedStep, base) << "step " << field;
        EXPECT_NE(hashRecord(withChangedStep), hashRecord(base)) << "step " << field;
    }
}

}  // namespace
}  // namespace vaderuzuze
