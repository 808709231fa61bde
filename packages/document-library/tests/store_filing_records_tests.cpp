// Filing profiles, stored filing operations and steps in the store.
#include <gmock/gmock.h>

#include "library_fixture.hpp"

namespace document_library::testing {
namespace {

using support::Date;
using support::FileURL;
using support::UUID;

// The one date serves as both createdAt and updatedAt. Tests that need another state or a failure
// text set it on the returned operation before saving.
FilingOperation makeOperation(Date createdAt, const std::string& source = "/in/a.pdf") {
    return FilingOperation(UUID::random(), "document-filing", FilingOperationState::running,
                           FileURL::fromPath(source), std::string(64, 'a'), true, 3, createdAt, createdAt,
                           std::nullopt);
}

// The ordinal also goes into the destination path, so ordinal 2 gives /arch/2/a.pdf. Each call
// makes a new step id, so two steps with equal ordinals can collide on the ordinal but not on the
// id.
FilingOperationStep makeStep(const UUID& operationID, std::int64_t ordinal) {
    return FilingOperationStep(UUID::random(), operationID, ordinal, FilingStepKind::copy,
                               FileURL::fromPath("/in/a.pdf"),
                               FileURL::fromPath("/arch/" + std::to_string(ordinal) + "/a.pdf"),
                               std::string(64, 'a'), FilingStepState::intentRecorded, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               UUID::random(), std::nullopt, std::nullopt, Date{1}, Date{1});
}

TEST_F(LibraryTest, ReSavingAnOperationKeepsCreatedAtItsRowAndItsSteps) {
    // Dates count seconds from the start of 2001 in UTC: 725760000 is 8400 days, which is
    // 2024-01-01 00:00:00. This operation starts out 100 seconds before the other one; its name
    // fits only once createdAt is moved to 725760200.5.
    auto later = makeOperation(Date{725760000.0});
    auto earlier = makeOperation(Date{725760100.0}, "/in/b.pdf");
    store().saveFilingOperation(later);
    store().saveFilingOperation(earlier);
    auto step = makeStep(later.id, 0);
    store().saveFilingStep(step);

    // The second save moves createdAt back in the payload only.
    auto changed = later;
    changed.createdAt = Date{725760200.5};
    // The column holds milliseconds and cuts off the rest: 200.9999 seconds becomes 00:03:20.999,
    // where rounding would give 00:03:21.000.
    changed.updatedAt = Date{725760200.9999};
    changed.state = FilingOperationState::completed;
    store().saveFilingOperation(changed);

    // created_at still shows the first save, while state and updated_at follow the second. Rowid
    // order shows that the row stayed in place, since a row deleted and inserted again would come
    // after the other one.
    EXPECT_EQ(sql("SELECT id, state, created_at, updated_at FROM filing_operations ORDER BY rowid"),
              later.id.text() + "|completed|2024-01-01 00:00:00.000|2024-01-01 00:03:20.999\n" +
                  earlier.id.text() + "|running|2024-01-01 00:01:40.000|2024-01-01 00:01:40.000\n");
    // The payload does take the new createdAt, so after a re-save the column and the payload
    // differ on purpose.
    EXPECT_EQ(sql("SELECT json_extract(CAST(payload AS TEXT), '$.createdAt') FROM filing_operations WHERE id = '" +
                  later.id.text() + "'"),
              "725760200.5\n");
    // An upsert, not a REPLACE: the step survived the re-save.
    EXPECT_EQ(sql("SELECT count(*) FROM filing_operation_steps"), "1\n");

    // The list is sorted by the column and decoded from the payload. By column the re-saved
    // operation comes first, 00:00:00 before 00:01:40; by its payload date it would come second.
    auto operations = store().filingOperations();
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].id, later.id);  // ordered by the first save's time
    EXPECT_EQ(operations[0].createdAt, Date{725760200.5});
    EXPECT_EQ(store().filingOperation(earlier.id)->sourceURL.path(), "/in/b.pdf");
    // An unknown id is no error: a single read gives an empty optional, and a read of steps gives
    // an empty list.
    EXPECT_FALSE(store().filingOperation(UUID::random()));
    EXPECT_TRUE(store().filingSteps(UUID::random()).empty());
}

TEST_F(LibraryTest, StepsNeedTheirOperationAndADistinctOrdinalAndComeBackInOrdinalOrder) {
    auto operation = makeOperation(Date{1});
    auto orphan = makeStep(operation.id, 0);
    // The operation exists only in memory at this point, so the foreign key refuses its step.
    auto error = errorOf([&] { store().saveFilingStep(orphan); });
    EXPECT_EQ(error.code(), kSQLiteConstraintForeignKey);

    store().saveFilingOperation(operation);
    auto third = makeStep(operation.id, 2);
    auto first = makeStep(operation.id, 0);
    auto second = makeStep(operation.id, 1);
    // Saved in the order 2, 0, 1, so a list returned in insertion order would fail the checks
    // below.
    for (const auto& step : {third, first, second}) store().saveFilingStep(step);
    // Its id is new, so the pair of operation and ordinal 1 is what the unique constraint refuses.
    auto clash = makeStep(operation.id, 1);
    EXPECT_EQ(errorOf([&] { store().saveFilingStep(clash); }).code(), kSQLiteConstraintUnique);

    auto steps = store().filingSteps(operation.id);
    // Three steps, not four: the refused one left nothing behind.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].id, first.id);
    EXPECT_EQ(steps[1].id, second.id);
    EXPECT_EQ(steps[2].id, third.id);
    EXPECT_EQ(sql("SELECT ordinal, state FROM filing_operation_steps WHERE id = '" + second.id.text() + "'"),
              "1|intentRecorded\n");
}

// Only a stopped operation whose steps are all completed is listed: not one
// without steps, one with a step still open, or one that is not stopped.
TEST_F(LibraryTest, StoppedOperationsWithEveryStepCompletedAreListed) {
    // The position of a state in steps becomes the ordinal of that step.
    struct Row {
        const char* name;
        FilingOperationState state;
        std::vector<FilingStepState> steps;
        bool listed;
    };
    // Only partial and failed count as stopped. "failed, no steps" matters because a check for the
    // absence of open steps would let it through; at least one step has to exist. The last two
    // cases have all their steps completed and drop out through their state alone.
    const Row rows[] = {
        {"partial, all completed", FilingOperationState::partial,
         {FilingStepState::completed, FilingStepState::completed}, true},
        {"failed, its one step completed", FilingOperationState::failed, {FilingStepState::completed}, true},
        {"partial, a step failed", FilingOperationState::partial,
         {FilingStepState::completed, FilingStepState::failed}, false},
        {"failed, no steps", FilingOperationState::failed, {}, false},
        {"blocked, all completed", FilingOperationState::blocked, {FilingStepState::completed}, false},
        {"completed", FilingOperationState::completed, {FilingStepState::completed}, false},
    };
    std::vector<UUID> expected;
    for (const Row& row : rows) {
        // All the operations share one source path and one date. Unlike items, operations may
        // repeat a source path.
        auto operation = makeOperation(Date{1});
        operation.state = row.state;
        store().saveFilingOperation(operation);
        for (std::size_t ordinal = 0; ordinal < row.steps.size(); ++ordinal) {
            auto step = makeStep(operation.id, static_cast<std::int64_t>(ordinal));
            step.state = row.steps[ordinal];
            store().saveFilingStep(step);
        }
        if (row.listed) expected.push_back(operation.id);
    }
    // Compares the whole set, so an operation listed by mistake fails the test just as a missing
    // one does. The order is left open because the creation times are all equal.
    EXPECT_THAT(store().stoppedFilingOperationsWithEveryStepCompleted(),
                ::testing::UnorderedElementsAreArray(expected));
}

// A note beside an operation stands while the operation is stored as it was
// when the note was made; the next save of the operation, even one that
// changes only its time, lets it lapse. An operation not stored keeps none,
// and a second note replaces the first.
TEST_F(LibraryTest, AnOperationsNoteStandsUntilTheOperationIsSavedAgain) {
    auto held = makeOperation(Date{1});
    held.state = FilingOperationState::blocked;
    held.failure = "Document folder is not the folder filed from: /in";
    auto other = makeOperation(Date{2}, "/in/b.pdf");
    store().saveFilingOperation(held);
    store().saveFilingOperation(other);
    // Umlauts, typographic quotes and a line break have to come back unchanged.
    const std::string note = "R\u00FCckg\u00E4ngig nicht m\u00F6glich: \u201E/in\u201C\nzweite Zeile";

    store().saveFilingOperationNote(held.id, "erste");
    store().saveFilingOperationNote(held.id, note);
    store().saveFilingOperationNote(other.id, "andere");
    const UUID unknown = UUID::random();
    // A note for an id that is not stored raises no error; it is simply not there when read back,
    // alone or in the list.
    store().saveFilingOperationNote(unknown, "niemandes");
    EXPECT_EQ(store().filingOperationNote(held.id), note);
    EXPECT_EQ(store().filingOperationNotes(), (std::map<UUID, std::string>{{held.id, note}, {other.id, "andere"}}));
    EXPECT_FALSE(store().filingOperationNote(unknown));
    // The stored records keep their form.
    EXPECT_EQ(store().filingOperation(held.id)->failure, held.failure);

    // The same operation saved again, a moment later: the note lapses.
    auto later = held;
    // A thousandth of a second in updatedAt is the only difference from the stored operation, and
    // that is enough to end the note.
    later.updatedAt = Date{1.001};
    store().saveFilingOperation(later);
    EXPECT_FALSE(store().filingOperationNote(held.id));
    // Saving one operation leaves the note of the other standing.
    EXPECT_EQ(store().filingOperationNotes(), (std::map<UUID, std::string>{{other.id, "andere"}}));
    // Made again for the operation as it is now, it stands again.
    store().saveFilingOperationNote(held.id, note);
    EXPECT_EQ(store().filingOperationNote(held.id), note);
}

TEST_F(LibraryTest, ProfilesAreReplacedByIdListedByProviderAndRemovedAlone) {
    FilingProfile profile{UUID::random(), "Zeta", "Privat", std::nullopt, std::nullopt,
                          FilingRecipientAnchorMode::labelledBlock, {}, {FilingNamingOption::invoiceDate},
                          {}, FilingSourceRetentionMode::retainSource, false, false};
    // The copy differs from the first profile only in id and provider label, so the id alone
    // decides which row a later save replaces.
    auto other = profile;
    other.id = UUID::random();
    other.providerLabel = "Alpha";
    store().saveFilingProfile(profile);
    store().saveFilingProfile(other);
    profile.automationEnabled = true;
    store().saveFilingProfile(profile);
    // Saving a known id updates its row: there are still two rows, and "Zeta" keeps its place as
    // the first one inserted.
    EXPECT_EQ(sql("SELECT provider_label, automation_enabled FROM filing_profiles ORDER BY rowid"),
              "Zeta|1\nAlpha|0\n");
    auto profiles = store().filingProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    // "Alpha" was saved second but is listed first, so the list follows the provider label and not
    // the order of insertion.
    EXPECT_EQ(profiles[0].providerLabel, "Alpha");
    EXPECT_TRUE(profiles[1].automationEnabled);

    store().removeFilingProfile(other.id);
    // Removing an id that is not stored does nothing and raises no error; the remaining profile
    // stays.
    store().removeFilingProfile(UUID::random());
    EXPECT_EQ(sql("SELECT provider_label FROM filing_profiles"), "Zeta\n");
}

}  // namespace
}  // namespace document_library::testing
