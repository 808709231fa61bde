// The rename journal in the library database, and its lock shared with
// filing: order, updates in place, failures, and a real second process.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include "support_testing/child_process.hpp"
#include "journal_fixtures.hpp"
#include "library_fixture.hpp"
#include "support/file_manager.hpp"

namespace document_library::testing {
namespace {

using file_renaming::RenameJournalState;
using support::testing::ChildProcess;
using support::testing::waitUntilWaitingForLockOn;
using ::testing::HasSubstr;
using ::testing::Not;

// Reduces entries to their ids in the given order, so that a check on order does not depend on the
// entries' other values.
std::vector<support::UUID> idsOf(const std::vector<file_renaming::RenameJournalEntry>& entries) {
    std::vector<support::UUID> ids;
    for (const auto& entry : entries) ids.push_back(entry.id);
    return ids;
}

// The order of the journal is the order of appending. An update that deleted and reinserted its
// row would move the entry to the end and fail here.
TEST_F(LibraryTest, JournalKeepsInsertionOrderAcrossUpdatesAndRemovals) {
    auto& journal = store().journal();
    auto first = makeEntry("a", std::nullopt, RenameJournalState::pending);
    auto second = makeEntry("b");
    auto third = makeEntry("c");
    for (const auto& entry : {first, second, third}) journal.append(entry);

    // Changes the state and sets an operation where there was none, so the update has to reach
    // both columns as well as the payload.
    first.state = RenameJournalState::completed;
    first.operationID = support::UUID::random();
    journal.update(first);
    auto loaded = journal.load();
    EXPECT_EQ(idsOf(loaded), (std::vector<support::UUID>{first.id, second.id, third.id}));
    EXPECT_EQ(loaded[0], first);
    // Reads the columns directly: they repeat values of the entry and must follow an update, or
    // lookups by operation or state would miss it.
    EXPECT_EQ(sql("SELECT operation_id, state FROM rename_journal_entries WHERE id = '" + first.id.text() + "'"),
              first.operationID->text() + "|completed\n");

    journal.remove(second.id);
    journal.remove(support::UUID::random());  // nothing to delete: no error
    EXPECT_EQ(idsOf(journal.load()), (std::vector<support::UUID>{first.id, third.id}));
    // The third entry was made without naming an operation, so this relies on makeEntry supplying
    // one. The first entry belongs to another operation and stays out of the result.
    EXPECT_EQ(journal.entries(*third.operationID), (std::vector<file_renaming::RenameJournalEntry>{third}));
}

TEST_F(LibraryTest, EntryWithoutOperationIsStoredWithNullAndComesBackWithout) {
    auto entry = makeEntry("a", std::nullopt);
    store().journal().append(entry);
    EXPECT_EQ(sql("SELECT operation_id IS NULL, state FROM rename_journal_entries"), "1|completed\n");
    // A missing operation is left out of the stored payload altogether, not written with a null
    // value.
    EXPECT_THAT(sql("SELECT CAST(payload AS TEXT) FROM rename_journal_entries"), Not(HasSubstr("operationID")));
    EXPECT_EQ(store().journal().load(), (std::vector<file_renaming::RenameJournalEntry>{entry}));
}

TEST_F(LibraryTest, FailedJournalWritesLeaveTheTableUnchanged) {
    auto& journal = store().journal();
    auto entry = makeEntry("a");
    journal.append(entry);
    // The rowid would reveal a row that was deleted and inserted again, and hex makes the payload
    // comparable byte by byte.
    const auto before = sql("SELECT rowid, id, operation_id, state, hex(payload) FROM rename_journal_entries");

    // A different entry under a stored id: append must fail on the primary key and not replace the
    // first one.
    auto duplicate = makeEntry("b");
    duplicate.id = entry.id;
    auto duplicateError = errorOf([&] { journal.append(duplicate); });
    EXPECT_EQ(duplicateError.domain(), support::kSQLiteDomain);
    EXPECT_EQ(duplicateError.code(), kSQLiteConstraintPrimaryKey);

    // Updating an unknown id is an error, unlike removing one, which is silently accepted.
    auto missing = makeEntry("c");
    auto missingError = errorOf([&] { journal.update(missing); });
    EXPECT_EQ(missingError.domain(), support::kCocoaErrorDomain);
    EXPECT_EQ(missingError.code(), 4);
    EXPECT_EQ(sql("SELECT rowid, id, operation_id, state, hex(payload) FROM rename_journal_entries"), before);
}

// One unreadable row fails the whole load, although the other entry is intact; callers never get a
// partial journal.
TEST_F(LibraryTest, NullOrUndecodablePayloadFailsTheWholeLoad) {
    support::createDirectories(folder_ / "Vaderuzuze");
    // A table without NOT NULL, with both migrations recorded.
    sql("CREATE TABLE db_migrations (identifier TEXT PRIMARY KEY NOT NULL);"
        "INSERT INTO db_migrations VALUES ('document-library-v1'), ('document-library-v2-filing');"
        "CREATE TABLE rename_journal_entries (id TEXT PRIMARY KEY, operation_id TEXT, state TEXT, payload BLOB);");
    // Both migrations are already recorded, so opening the store applies neither and keeps the
    // handmade table. Its payload column accepts the NULL that the normal schema would reject.
    store().journal().append(makeEntry("a"));
    sql("INSERT INTO rename_journal_entries VALUES ('B', NULL, 'pending', NULL)");
    auto nullError = errorOf([&] { store().journal().load(); });
    EXPECT_EQ(nullError.domain(), support::kCocoaErrorDomain);
    EXPECT_EQ(nullError.code(), 259);

    // Now the payload is present but does not form an entry, which gives a decoding error in place
    // of the Cocoa error for NULL.
    sql("UPDATE rename_journal_entries SET payload = CAST('{\"id\":\"x\"}' AS BLOB) WHERE id = 'B'");
    EXPECT_THROW(store().journal().load(), support::DecodingError);
}

TEST_F(LibraryTest, LockFileLiesBesideTheDatabaseAndIsMadeByTheFirstAccess) {
    store();
    const auto lockPath = databasePath() + ".journal-lock";
    EXPECT_FALSE(support::entryExists(lockPath));
    EXPECT_EQ(store().journal().lockURL().path(), lockPath);
    // Reading is enough to take the lock and so create its file.
    store().journal().load();
    struct stat status {};
    ASSERT_EQ(::stat(lockPath.c_str(), &status), 0);
    // The mask drops the file type bits; what remains is read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Both accesses use the same lock, so the inner one must re-enter it. Waiting for it instead would
// block the thread on itself.
TEST_F(LibraryTest, FilingAccessNestsInsideTheJournalsAccessWithStoreCallsInside) {
    auto entry = makeEntry("a");
    int depth = store().journal().withExclusiveAccess([&] {
        return store().withExclusiveFilingAccess([&] {
            store().journal().append(entry);
            store().saveRoot(LibraryRoot(support::UUID::random(), support::FileURL::fromPath("/in/", true),
                                         LibraryRootRole::inbox, true, false));
            // Depth is 2 here: one for the journal's access and one for the filing access. The
            // value passes out through both calls as their result.
            return SQLiteRenameJournal::journalLock().heldLock(
                       store().journal().lockURL().path())->depth;
        });
    });
    EXPECT_EQ(depth, 2);
    // Leaving both accesses must bring the depth back to nothing held, or other processes would
    // stay locked out.
    EXPECT_FALSE(SQLiteRenameJournal::journalLock().heldLock(store().journal().lockURL().path()));
    EXPECT_EQ(store().journal().load().size(), 1u);
    EXPECT_EQ(store().roots().size(), 1u);
}

TEST_F(LibraryTest, JournalReadsWaitWhileAnotherProcessHoldsTheFilingAccess) {
    store().journal().append(makeEntry("a"));
    ChildProcess child({LIBRARY_CHILD, "hold-filing-access", databasePath()});
    // Waiting for this line ensures that the child holds the lock before the reader starts.
    ASSERT_EQ(child.readLine(), "locked");

    // Only the flag is read while the thread runs, so only it is atomic; count is read after the
    // join.
    std::atomic<bool> loaded{false};
    std::size_t count = 0;
    std::thread reader([&] {
        count = store().journal().load().size();
        loaded.store(true);
    });
    // Waits until the reader is really blocked on the lock file. Otherwise the next check could
    // pass merely because the thread had not started. Checks before the join must not return
    // early, since destroying a joinable thread ends the program.
    waitUntilWaitingForLockOn(databasePath() + ".journal-lock");
    EXPECT_FALSE(loaded.load()) << "read the journal while the other process held the lock";

    // The release has to come before the join, which would otherwise wait forever.
    child.send("release\n");
    reader.join();
    EXPECT_TRUE(loaded.load());
    EXPECT_EQ(count, 1u);
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace document_library::testing
