// What the access layer tells of a database failure made for real: its
// code as SQLite gives it (what callers switch on and journals store),
// whether it was opening, reading or writing, and the system's own error
// behind it where there is one, which SQLite itself loses (a failed sync
// of the rollback journal) or hides (a failed read it calls a damaged
// database).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/sqlite.hpp"
#include "support_testing/database_failures.hpp"

namespace {

using support::SQLiteAccess;
using support::testing::DatabaseFailure;
using support::testing::DatabaseFailures;

std::string accessName(SQLiteAccess access) {
    switch (access) {
    case SQLiteAccess::open: return "open";
    case SQLiteAccess::read: return "read";
    case SQLiteAccess::write: return "write";
    }
    return "?";
}

TEST(SQLiteFailureTest, ARealFailureKeepsSQLitesCodeAndTellsTheAccessAndTheSystemsError) {
    struct Row {
        const char* name;
        std::function<DatabaseFailure(DatabaseFailures&)> make;
        bool needsRoot;
        int code;             // extended, or primary where `primaryOnly`
        bool primaryOnly;
        SQLiteAccess access;
        int systemError;      // 0: none stands behind it
    };
    const std::vector<Row> rows = {
        {"a full disk", &DatabaseFailures::fullDisk, true, SQLITE_FULL, false, SQLiteAccess::write, 0},
        {"a sync on a disk full below", &DatabaseFailures::syncOnADiskFullBelow, true, SQLITE_IOERR_FSYNC, false,
         SQLiteAccess::write, ENOSPC},
        {"a write the system refuses", &DatabaseFailures::writeRefused, false, SQLITE_IOERR_WRITE, false,
         SQLiteAccess::write, EFBIG},
        {"a read the medium fails", &DatabaseFailures::failedRead, true, SQLITE_CORRUPT, true, SQLiteAccess::read,
         EIO},
        {"a write on a read-only volume", &DatabaseFailures::readOnlyVolume, true, SQLITE_READONLY, true,
         SQLiteAccess::write, 0},
        {"a lock held by another connection", &DatabaseFailures::busy, false, SQLITE_BUSY, true, SQLiteAccess::write,
         0},
        {"a file that is no database", &DatabaseFailures::damaged, false, SQLITE_NOTADB, false, SQLiteAccess::read,
         0},
        // Its header is read before anything is written: the write failed
        // reading.
        {"a write to a file that is no database", &DatabaseFailures::damagedMetByAWrite, false, SQLITE_NOTADB,
         false, SQLiteAccess::read, 0},
        // Opening reads the header too; what fails there is a failure to
        // open, whatever the code calls it.
        {"a read at opening the medium fails", &DatabaseFailures::failedReadAtOpening, true, SQLITE_IOERR_CORRUPTFS,
         false, SQLiteAccess::open, EIO},
        {"a missing folder", &DatabaseFailures::cannotOpen, false, SQLITE_CANTOPEN, true, SQLiteAccess::open,
         ENOENT},
    };
    DatabaseFailures failures;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        const DatabaseFailure made = row.make(failures);
        ASSERT_TRUE(made.error) << made.unavailable;
        const support::SQLiteError& error = *made.error;
        EXPECT_EQ(error.domain(), support::kSQLiteDomain);
        EXPECT_EQ(row.primaryOnly ? error.code() & 0xff : error.code(), row.code) << error.code();
        // SQLite's own message stays the description, as stored texts hold it.
        EXPECT_EQ(error.description(), sqlite3_errstr(error.code())) << error.description();
        EXPECT_EQ(accessName(error.access()), accessName(row.access));
        if (row.systemError == 0) {
            EXPECT_EQ(error.underlying(), nullptr) << error.underlying()->code();
        } else {
            ASSERT_NE(error.underlying(), nullptr);
            EXPECT_TRUE(error.underlying()->is(support::kPOSIXErrorDomain, row.systemError))
                << std::strerror(error.underlying()->code());
        }
    }
}

// A rollback the disk refused leaves the system's error behind it with
// nobody asking for it (its caller's own failure is what is passed on).
// A later failure names its own system's error, or none where SQLite's
// own verdict (a damaged file, a lock held elsewhere) stands behind it:
// never the one left behind, which would send the user after a disk that
// refused a write when the database was only locked or damaged.
TEST(SQLiteFailureTest, AFailureNamesOnlyItsOwnSystemErrorNeverOneLeftBehind) {
    struct Row {
        const char* name;
        std::function<DatabaseFailure(DatabaseFailures&)> make;
        int systemError;  // 0: none stands behind it
    };
    const std::vector<Row> rows = {
        {"a file that is no database, met afterwards",
         [](DatabaseFailures& failures) {
             failures.refusedRollback();
             return failures.damaged();
         },
         0},
        {"a missing folder, met afterwards",
         [](DatabaseFailures& failures) {
             failures.refusedRollback();
             return failures.cannotOpen();
         },
         ENOENT},
        // Within the same access: the rollback of another database refused
        // while this write ran, which then meets a reader's lock.
        {"a lock held by a reader, met at the commit of a write that saw it",
         [](DatabaseFailures& failures) { return failures.busyAtCommit([&failures] { failures.refusedRollback(); }); },
         0},
    };
    DatabaseFailures failures;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DatabaseFailure made = row.make(failures);
        ASSERT_TRUE(made.error) << made.unavailable;
        if (row.systemError == 0) {
            EXPECT_EQ(made.error->underlying(), nullptr) << std::strerror(made.error->underlying()->code());
        } else {
            ASSERT_NE(made.error->underlying(), nullptr);
            EXPECT_TRUE(made.error->underlying()->is(support::kPOSIXErrorDomain, row.systemError))
                << std::strerror(made.error->underlying()->code());
        }
    }
}

}  // namespace
