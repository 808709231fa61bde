// The filing engine's journal on the library: what each journal call stores,
// and the edge cases of the conversion between the two record forms.
#include <gmock/gmock.h>

#include "document_library/document_library_filing_journal.hpp"
#include "library_fixture.hpp"

namespace document_library::testing {
namespace {

namespace engine = document_filing;
using support::FileURL;
using support::UUID;

// Puts a journal on the fixture's store and builds engine records for it. The tests write through
// the journal and then look at the result from two sides, the store's decoded records and the raw
// rows read with sql().
class FilingJournalTest : public LibraryTest {
protected:
    DocumentLibraryFilingJournal& journal() {
        // Made on first use, so the store is not asked for while the fixture is still being
        // constructed.
        if (!journal_) journal_ = std::make_unique<DocumentLibraryFilingJournal>(store());
        return *journal_;
    }

    // The path deliberately contains "x/..", so a test can tell a standardized path from one
    // stored as given. Each call draws a new id, so two operations never stand for the same row.
    engine::FilingOperation makeOperation() {
        return engine::FilingOperation(UUID::random(), FileURL::fromPath("/in/x/../a.pdf"), std::string(64, 'a'), 3,
                                       engine::FilingOperationState::pending, std::nullopt);
    }
    // Builds the step without storing it. The ordinal goes into the destination folder, which
    // gives steps of one operation different destinations: ordinal 2 files to /arch/2/a.pdf.
    engine::FilingStep makeStep(const engine::FilingOperation& operation, std::int64_t ordinal,
                                engine::FilingStepKind kind = engine::FilingStepKind::copy) {
        return engine::FilingStep(UUID::random(), operation.id, ordinal, kind, operation.sourceURL,
                                  FileURL::fromPath("/arch/" + std::to_string(ordinal) + "/a.pdf"),
                                  operation.sourceFingerprint, engine::FilingStepState::intentRecorded);
    }
    std::string payloadField(const std::string& table, const UUID& id, const std::string& field) {
        // Reads the stored JSON directly, past the decoding in the store. The result ends in a
        // line feed, and JSON booleans come out as 1 or 0.
        return sql("SELECT json_extract(CAST(payload AS TEXT), '$." + field + "') FROM " + table + " WHERE id = '" +
                   id.text() + "'");
    }

    std::unique_ptr<DocumentLibraryFilingJournal> journal_;
};

// Follows retainSource through the appends: it starts true, stays true after two copies, and turns
// false with the move. The flag belongs to the operation, so appending a step can rewrite the
// operation's row as well.
TEST_F(FilingJournalTest, AppendedOperationIsADocumentFilingThatKeepsItsSourceUntilTheMove) {
    auto operation = makeOperation();
    journal().append(operation);
    // The operation was made with /in/x/../a.pdf; append stores the standardized path.
    EXPECT_EQ(sql("SELECT kind, state, source_path FROM filing_operations"), "document-filing|pending|/in/a.pdf\n");
    EXPECT_EQ(payloadField("filing_operations", operation.id, "retainSource"), "1\n");
    auto stored = store().filingOperation(operation.id);
    ASSERT_TRUE(stored);
    EXPECT_LE(stored->createdAt, stored->updatedAt);
    EXPECT_EQ(stored->expectedStepCount, 3);

    journal().append(makeStep(operation, 0));
    journal().append(makeStep(operation, 1));
    EXPECT_TRUE(store().filingOperation(operation.id)->retainSource);
    // Taken between the last copy and the move, to show that the move does not set the time back.
    // The check allows equality, since the clock may not have advanced.
    const auto beforeMove = store().filingOperation(operation.id)->updatedAt;
    journal().append(makeStep(operation, 2, engine::FilingStepKind::move));
    auto afterMove = store().filingOperation(operation.id);
    EXPECT_FALSE(afterMove->retainSource);
    EXPECT_GE(afterMove->updatedAt, beforeMove);
    // Appending steps leaves the state alone; only an update of the operation changes it.
    EXPECT_EQ(afterMove->state, FilingOperationState::pending);
}

// What undo later proves the document by comes back as it was appended:
// a generation above 2^31 (ext4 draws them at random) whole, and a record
// without one without it.
TEST_F(FilingJournalTest, TheDocumentsStampAndInodeGenerationComeBackAsAppended) {
    auto recorded = makeOperation();
    recorded.sourceFolderIdentity = "uuid:0b0c7d2e";
    recorded.sourceFileStamp = "2049:17:200000:1700000000:5:1700000001:6";
    // Lies between 2^31 = 2147483648 and 2^32 = 4294967296. Forced into a signed 32-bit integer it
    // would come back as -533371481.
    recorded.sourceFileGeneration = 3761595815;
    // Has neither stamp nor generation. Both must come back absent, not as an empty text or a zero
    // that could be taken for a real value.
    auto older = makeOperation();
    journal().append(recorded);
    journal().append(older);

    EXPECT_EQ(payloadField("filing_operations", recorded.id, "sourceFileGeneration"), "3761595815\n");
    // A second journal on the same store, so the answers have to come from stored data and not
    // from anything the first one kept.
    DocumentLibraryFilingJournal reopened(store());
    EXPECT_EQ(reopened.operation(recorded.id), recorded);
    const auto withoutOne = reopened.operation(older.id);
    ASSERT_TRUE(withoutOne);
    EXPECT_FALSE(withoutOne->sourceFileStamp);
    EXPECT_FALSE(withoutOne->sourceFileGeneration);
}

// Passes a record in which nearly everything differs and checks which differences arrive. State,
// expected count and failure are taken over; source, fingerprint, kind, retainSource and creation
// time stay as appended.
TEST_F(FilingJournalTest, OperationUpdateChangesOnlyStateCountFailureAndTime) {
    auto operation = makeOperation();
    journal().append(operation);
    const auto first = *store().filingOperation(operation.id);

    auto changed = operation;
    changed.state = engine::FilingOperationState::failed;
    // Clearing has to be stored as well: an absent count replaces the 3 from the append rather
    // than leaving it in place.
    changed.expectedStepCount.reset();
    changed.failure = "Destination already exists: /arch/0/a.pdf";
    // Source URL and fingerprint are changed only to show that update ignores them.
    changed.sourceURL = FileURL::fromPath("/elsewhere/b.pdf");
    changed.sourceFingerprint = std::string(64, 'b');
    journal().update(changed);

    auto stored = *store().filingOperation(operation.id);
    EXPECT_EQ(stored.state, FilingOperationState::failed);
    EXPECT_FALSE(stored.expectedStepCount);
    EXPECT_EQ(stored.failure, changed.failure);
    EXPECT_EQ(stored.sourceURL.path(), "/in/a.pdf");
    EXPECT_EQ(stored.sourceFingerprint, std::string(64, 'a'));
    EXPECT_EQ(stored.kind, "document-filing");
    EXPECT_TRUE(stored.retainSource);
    EXPECT_EQ(stored.createdAt, first.createdAt);
    EXPECT_GE(stored.updatedAt, first.updatedAt);

    // Reads the record back in the engine's form, to check the conversion in the other direction
    // with the old source and the new state together.
    auto back = journal().operation(operation.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, engine::FilingOperation(operation.id, FileURL::fromPath("/in/a.pdf"), std::string(64, 'a'),
                                             std::nullopt, engine::FilingOperationState::failed, changed.failure));
    // An unknown id gives an empty optional, not an error, unlike an update of an unknown
    // operation.
    EXPECT_FALSE(journal().operation(UUID::random()));
}

TEST_F(FilingJournalTest, StepUpdateStoresTheGivenEvidenceAndKeepsTheRest) {
    auto operation = makeOperation();
    journal().append(operation);
    auto step = makeStep(operation, 0);
    step.preparedURL = FileURL::fromPath("/arch/0/./.a.pdf.staged");
    journal().append(step);
    // append standardizes the prepared URL ...
    EXPECT_EQ(payloadField("filing_operation_steps", step.id, "preparedURL"), "file:///arch/0/.a.pdf.staged\n");

    // Mixes what update must store (state and the prepared URL, fingerprint and file identity)
    // with what it must ignore (destination and ordinal).
    auto updated = step;
    updated.state = engine::FilingStepState::prepared;
    updated.preparedURL = FileURL::fromPath("/arch/0/./.a.pdf.staged");
    updated.preparedFingerprint = std::string(64, 'a');
    updated.preparedFileIdentity = "66305:17";
    updated.destinationURL = FileURL::fromPath("/other/a.pdf");
    updated.ordinal = 7;
    journal().update(updated);
    // ... and update keeps it exactly as passed (stored data relies on both).
    EXPECT_EQ(payloadField("filing_operation_steps", step.id, "preparedURL"), "file:///arch/0/./.a.pdf.staged\n");
    // The ordinal 7 that was passed has not replaced the 0 from the append, neither in the column
    // nor, as the comparison below shows, in the record.
    EXPECT_EQ(sql("SELECT ordinal, state FROM filing_operation_steps"), "0|prepared\n");

    auto steps = journal().steps(operation.id);
    ASSERT_EQ(steps.size(), 1u);
    // Built from the step as appended, not from the updated one, so a destination or ordinal taken
    // over by mistake would make the comparison fail.
    auto expected = step;
    expected.state = engine::FilingStepState::prepared;
    expected.preparedURL = FileURL::fromPath("/arch/0/./.a.pdf.staged");
    expected.preparedFingerprint = updated.preparedFingerprint;
    expected.preparedFileIdentity = updated.preparedFileIdentity;
    EXPECT_EQ(steps[0], expected);
}

TEST_F(FilingJournalTest, StepsComeBackInOrdinalOrder) {
    auto operation = makeOperation();
    journal().append(operation);
    auto second = makeStep(operation, 1);
    auto third = makeStep(operation, 2, engine::FilingStepKind::move);
    auto first = makeStep(operation, 0);
    // Appended as 1, 2, 0, so neither insertion order nor its reverse would pass for ordinal
    // order.
    for (const auto& step : {second, third, first}) journal().append(step);
    auto steps = journal().steps(operation.id);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], first);
    EXPECT_EQ(steps[1], second);
    EXPECT_EQ(steps[2], third);
    // An operation that is not stored has no steps; the call answers with an empty list instead of
    // failing.
    EXPECT_TRUE(journal().steps(UUID::random()).empty());
}

// Runs seven calls that must fail and compares the whole database before and after. A refused call
// may therefore not leave even a new update time behind, so the journal has to check its input
// before it writes.
TEST_F(FilingJournalTest, UnknownRecordsAndValuesWithoutCounterpartWriteNothing) {
    auto operation = makeOperation();
    journal().append(operation);
    auto other = makeOperation();
    journal().append(other);
    auto step = makeStep(operation, 0);
    journal().append(step);
    // The dump is taken after the valid records are stored, so any difference later comes from the
    // refused calls.
    const auto before = sql(".dump");

    auto foreignStep = step;
    foreignStep.operationID = other.id;  // looked up among the other operation's steps only
    auto badStepState = step;
    // The casts make values outside the named enumerators, for which the library's record form has
    // no equivalent.
    badStepState.state = static_cast<engine::FilingStepState>(99);
    auto badKind = makeStep(operation, 1);
    badKind.kind = static_cast<engine::FilingStepKind>(7);
    auto badOperationState = operation;
    badOperationState.state = static_cast<engine::FilingOperationState>(42);
    // Carries a fresh id, so an append that stored it in spite of the bad state would show up as
    // an extra row.
    auto newBadOperation = makeOperation();
    newBadOperation.state = badOperationState.state;

    // Code 4 is expected where the record to update cannot be found, 4866 where a value cannot be
    // converted. The bad step and operation states use stored ids, so the missing record cannot be
    // the reason for their refusal.
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
    };
    const Case cases[] = {
        {"update of an unknown operation", [&] { journal().update(makeOperation()); }, 4},
        {"update of an unknown step", [&] { journal().update(makeStep(operation, 5)); }, 4},
        {"update of another operation's step", [&] { journal().update(foreignStep); }, 4},
        {"step state without counterpart", [&] { journal().update(badStepState); }, 4866},
        {"step kind without counterpart", [&] { journal().append(badKind); }, 4866},
        {"operation state without counterpart", [&] { journal().update(badOperationState); }, 4866},
        {"new operation without counterpart", [&] { journal().append(newBadOperation); }, 4866},
    };
    for (const auto& row : cases) {
        // Adds the case's name to a failure message, as the expectations in the loop share the
        // same lines.
        SCOPED_TRACE(row.name);
        auto error = errorOf(row.call);
        EXPECT_EQ(error.domain(), support::kCocoaErrorDomain);
        EXPECT_EQ(error.code(), row.code);
    }
    // Compared once after the loop: one refused call that wrote something is enough to fail the
    // test.
    EXPECT_EQ(sql(".dump"), before);
}

// Appending a step does not answer a missing operation with the journal's own code 4, as update
// does; SQLite's foreign key refuses the row, and its error reaches the caller. A move is used
// because it also concerns the operation's retainSource, and even then the error must be the
// constraint's.
TEST_F(FilingJournalTest, AStepOfAnUnstoredOperationIsRefusedByTheStore) {
    auto operation = makeOperation();
    auto error = errorOf([&] { journal().append(makeStep(operation, 0, engine::FilingStepKind::move)); });
    EXPECT_EQ(error.domain(), support::kSQLiteDomain);
    EXPECT_EQ(error.code(), kSQLiteConstraintForeignKey);
}

}  // namespace
}  // namespace document_library::testing
