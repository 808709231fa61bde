// The one German sentence for a failure of the library's database, as
// every line of the window gives it: named as it happened (opening, read
// or write), with the system's reason or SQLite's kind of failure in
// German and what to do; SQLite's English never. Each failure is made for
// real through the database layer where it can be, beside the error as
// the layer describes it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinator/filing/database_failure_sentence.hpp"
#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/operations/error_text.hpp"
#include "support/error.hpp"
#include "support/error_descriptions.hpp"
#include "support/sqlite.hpp"
#include "support_testing/database_failures.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using support::SQLiteAccess;
using support::testing::DatabaseFailure;
using support::testing::DatabaseFailures;

std::string system(int errnoValue) { return support::errnoDescription(errnoValue); }

const std::string kLibrary = "Die Datenbank der Bibliothek lie\u00DF sich nicht ";
const std::string kCheckSpace =
    ". Bitte Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut versuchen.";
const std::string kCheckDisk = ". Bitte den Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut versuchen.";
const std::string kGone =
    "schreiben (ihre Datei wurde gel\u00F6scht oder verschoben, w\u00E4hrend das Programm lief). Bitte ihren Ordner "
    "wieder an seinen Platz bringen (etwa aus dem Papierkorb) oder das Programm neu starten.";

// SQLite's message, or words of its messages, outside the system's own
// texts (which are English where the German catalogue is missing).
bool holdsSQLitesEnglish(std::string text, const std::string& message) {
    if (text.find(message) != std::string::npos) return true;
    for (const int errnoValue : {ENOSPC, EFBIG, EDQUOT, EIO, EROFS, ENOENT})
        for (std::size_t at; (at = text.find(system(errnoValue))) != std::string::npos;)
            text.erase(at, system(errnoValue).size());
    for (const char* word : {"database", "disk", "error", "locked", "malformed", "unable", "readonly", "file"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

std::string SQLiteMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const support::Error& thrown) {
        return thrown.description();
    }
}

// A write after the database's folder was removed, or moved away, while
// the database was open, as a user clears or tidies the data folder with
// the program running.
DatabaseFailure writtenAfterItsFolderWent(bool removed) {
    support::testing::TemporaryFolder home;
    const std::string folder = home / "Vaderuzuze";
    std::filesystem::create_directories(folder);
    support::Database database(folder + "/library.sqlite");
    database.write([](support::Connection& connection) { connection.execute("CREATE TABLE rows (bytes BLOB)"); });
    if (removed)
        std::filesystem::remove_all(folder);
    else
        std::filesystem::rename(folder, home / "Anderswo");
    try {
        database.write([](support::Connection& connection) { connection.execute("INSERT INTO rows VALUES (1)"); });
    } catch (const support::SQLiteError& error) {
        return {error, ""};
    }
    return {std::nullopt, "the write went through"};
}

TEST(DatabaseFailureSentenceTest, EachFailureOfTheLibraryIsNamedAsItHappenedWithItsReasonAndWhatToDo) {
    struct Row {
        const char* name;
        // As the layer makes it, with SQLite's message.
        std::exception_ptr error;
        // The same, made for real; none where no volume of its own shows it.
        std::function<DatabaseFailure(DatabaseFailures&)> real;
        std::string sentence;
    };
    const auto made = [](int code, SQLiteAccess access, int systemError = 0) {
        return std::make_exception_ptr(support::SQLiteError(code, sqlite3_errstr(code), access, systemError));
    };
    const std::vector<Row> rows = {
        {"a full disk", made(SQLITE_FULL, SQLiteAccess::write),
         &DatabaseFailures::fullDisk, kLibrary + "schreiben (" + system(ENOSPC) + ")" + kCheckSpace},
        {"a write the system refuses", made(SQLITE_IOERR_WRITE, SQLiteAccess::write, EFBIG),
         &DatabaseFailures::writeRefused, kLibrary + "schreiben (" + system(EFBIG) + ")" + kCheckSpace},
        {"a write over the quota", made(SQLITE_IOERR_WRITE, SQLiteAccess::write, EDQUOT), {},
         kLibrary + "schreiben (" + system(EDQUOT) + ")" + kCheckSpace},
        {"a sync on a disk full below", made(SQLITE_IOERR_FSYNC, SQLiteAccess::write, ENOSPC),
         &DatabaseFailures::syncOnADiskFullBelow, kLibrary + "schreiben (" + system(ENOSPC) + ")" + kCheckSpace},
        {"a read the medium fails",
         made(SQLITE_CORRUPT, SQLiteAccess::read, EIO),
         &DatabaseFailures::failedRead, kLibrary + "lesen (" + system(EIO) + ")" + kCheckDisk},
        {"a failed read copied into the plain error type",
         std::make_exception_ptr(
             support::Error(std::string(support::kSQLiteDomain), SQLITE_IOERR_READ, sqlite3_errstr(SQLITE_IOERR_READ))),
         {},
         kLibrary + "lesen (" + system(EIO) + ")" + kCheckDisk},
        {"a damaged file", made(SQLITE_NOTADB, SQLiteAccess::read),
         &DatabaseFailures::damaged,
         kLibrary + "lesen (sie ist besch\u00E4digt). Bitte den Datentr\u00E4ger der Bibliothek pr\u00FCfen und die "
                    "Datenbank aus einer Sicherung wiederherstellen."},
        {"a read-only volume", made(SQLITE_READONLY, SQLiteAccess::write),
         &DatabaseFailures::readOnlyVolume,
         kLibrary + "schreiben (sie ist schreibgesch\u00FCtzt). Bitte die Zugriffsrechte und den Datentr\u00E4ger der "
                    "Bibliothek pr\u00FCfen und erneut versuchen."},
        {"a write on a read-only file system",
         made(SQLITE_IOERR_WRITE, SQLiteAccess::write, EROFS), {},
         kLibrary + "schreiben (" + system(EROFS) + "). Bitte die Zugriffsrechte und den Datentr\u00E4ger der "
                    "Bibliothek pr\u00FCfen und erneut versuchen."},
        // Refused by SQLite as read-only, but nothing about the disk or the
        // rights is wrong: the file it writes is no longer where it was.
        {"a write after the library's folder was removed", made(SQLITE_READONLY_DBMOVED, SQLiteAccess::write),
         [](DatabaseFailures&) { return writtenAfterItsFolderWent(true); }, kLibrary + kGone},
        {"a write after the library's folder was moved away", made(SQLITE_READONLY_DBMOVED, SQLiteAccess::write),
         [](DatabaseFailures&) { return writtenAfterItsFolderWent(false); }, kLibrary + kGone},
        {"a write while another holds the lock", made(SQLITE_BUSY, SQLiteAccess::write),
         &DatabaseFailures::busy,
         kLibrary + "schreiben (sie ist gerade von einem anderen Zugriff gesperrt). Bitte einen Moment warten und "
                    "erneut versuchen."},
        {"a read of a locked table", made(SQLITE_LOCKED, SQLiteAccess::read), {},
         kLibrary + "lesen (sie ist gerade von einem anderen Zugriff gesperrt). Bitte einen Moment warten und "
                    "erneut versuchen."},
        {"an opening in a missing folder",
         made(SQLITE_CANTOPEN, SQLiteAccess::open, ENOENT),
         &DatabaseFailures::cannotOpen,
         kLibrary + "\u00F6ffnen (" + system(ENOENT) + "). Bitte Ordner und Datentr\u00E4ger der Bibliothek "
                    "pr\u00FCfen und erneut versuchen."},
        {"a journal that cannot be opened in a write",
         made(SQLITE_CANTOPEN, SQLiteAccess::write), {},
         kLibrary + "schreiben (eine ihrer Dateien lie\u00DF sich nicht \u00F6ffnen)" + kCheckSpace},
        // SQLite's verdict on the program's own statement: nothing to name.
        {"a refused row", made(SQLITE_CONSTRAINT_TRIGGER, SQLiteAccess::write), {},
         kLibrary + "schreiben" + kCheckSpace},
    };
    DatabaseFailures failures;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every line of the window that names a failure says it alike.
        const std::exception_ptr& error = row.error;
        EXPECT_EQ(databaseFailureSentence(error), row.sentence);
        EXPECT_EQ(localizedDescription(error), row.sentence);
        EXPECT_EQ(FilingFailureMessage::describe(error), row.sentence);
        EXPECT_FALSE(holdsSQLitesEnglish(row.sentence, SQLiteMessage(error))) << row.sentence;
        if (!row.real) continue;
        const DatabaseFailure real = row.real(failures);
        if (!real.error) {
            // Only the volumes of their own need root.
            EXPECT_NE(::geteuid(), 0u) << real.unavailable;
            continue;
        }
        EXPECT_EQ(localizedDescription(std::make_exception_ptr(*real.error)), row.sentence)
            << real.error->code() << " " << real.error->description();
    }
}

// The Gmail intake's ledger names itself; any other error is none of
// theirs.
TEST(DatabaseFailureSentenceTest, TheMailLedgerNamesItselfAndOtherErrorsAreNoDatabasesFailure) {
    const auto full = std::make_exception_ptr(
        support::SQLiteError(SQLITE_FULL, "database or disk is full", SQLiteAccess::write));
    EXPECT_EQ(databaseFailureSentence(full, ProgramDatabase::mailImports),
              "Die Datenbank der Gmail-Importe lie\u00DF sich nicht schreiben (" + system(ENOSPC) +
                  "). Bitte Speicherplatz und Datentr\u00E4ger pr\u00FCfen und erneut versuchen.");
    EXPECT_EQ(databaseFailureReason(full), " (" + system(ENOSPC) + ")");
    EXPECT_EQ(databaseFailureReason(std::make_exception_ptr(support::SQLiteError(
                  SQLITE_CONSTRAINT_TRIGGER, "refused", SQLiteAccess::write))),
              "");
    for (const auto& other : {std::make_exception_ptr(support::posixError(ENOSPC)),
                              std::make_exception_ptr(support::cocoaWriteError(ENOSPC)),
                              std::make_exception_ptr(std::runtime_error("database or disk is full")),
                              std::exception_ptr()}) {
        EXPECT_EQ(databaseFailureSentence(other), std::nullopt);
        EXPECT_EQ(databaseFailureReason(other), std::nullopt);
    }
}

}  // namespace
}  // namespace vaderuzuze
