/*
 * Drives the SQLite layer against real database files and checks what a caller can observe:
 * migrations, bound and read values, transactions, the change stamp, opening, and locking between
 * connections and threads. The fixture gives each test a temporary folder of its own, so a file
 * can be closed and opened again within a test but never shared between tests. Statements run
 * inside callbacks passed to read(), write() or a migration, and the helpers wrap such calls to
 * fetch a number, a list of rows or the error thrown. Many checks run from tables of cases, some
 * of which share one database and so depend on the state earlier cases left.
 */
#include "support/sqlite.hpp"

#include "support/error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

using support::Connection;
using support::Database;
using support::DatabaseOptions;
using support::Migration;
using support::SQLValue;
using support::Statement;

class SQLiteTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the six X's, so it needs the string's own buffer and not
    // a copy. If it fails, the fatal assertion returns before folder_ is set, and googletest skips
    // the test body. canonical() resolves links in the temporary path, so the tests work with the
    // real folder.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "sqlite-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = std::filesystem::canonical(pattern);
    }
    // Takes along whatever the tests left beside the database, such as journals. Databases local
    // to a test body are already closed here, because the body's locals are destroyed before
    // TearDown runs.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const char* name = "test.sqlite") const { return (folder_ / name).string(); }

    std::filesystem::path folder_;
};

// Runs fn and hands back the support::Error it throws, having checked the domain. Other exception
// types pass through and fail the test in googletest. The result is a copy of the base class, so
// whatever a derived error adds is cut off. If nothing is thrown, the failure is recorded here and
// an error with code 0 is returned, which lets the caller go on; callers that ignore the result
// still get that check.
template <typename Fn>
support::Error sqliteErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const support::Error& error) {
        EXPECT_EQ(error.domain(), support::kSQLiteDomain);
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return support::Error("", 0, "");
}

// Returns the first column of the first row, with values bound to the placeholders in order. It
// uses EXPECT because a fatal assertion cannot be used in a lambda that returns a value. It opens
// an access of its own, so it must not be called from inside a read() or write() callback on the
// same database.
std::int64_t scalar(Database& database, const std::string& sql, const std::vector<SQLValue>& values = {}) {
    return database.read([&](Connection& connection) {
        Statement statement = connection.prepare(sql);
        statement.bindAll(values);
        EXPECT_TRUE(statement.step()) << sql;
        return statement.columnInt64(0);
    });
}

// Flattens each row into one string with a bar after each column, the last included: the row (C,
// P) becomes "C|P|" and a single column x becomes "x|". Expected values in the tests need that
// closing bar. The order is that of the query, so a result of several rows needs an ORDER BY to be
// comparable.
std::vector<std::string> texts(Database& database, const std::string& sql) {
    return database.read([&](Connection& connection) {
        std::vector<std::string> rows;
        connection.query(sql, {}, [&](const Statement& row) {
            std::string line;
            for (int i = 0; i < row.columnCount(); ++i) line += row.columnText(i) + "|";
            rows.push_back(line);
        });
        return rows;
    });
}

// A file that cannot be opened gives an empty string and no error, so a comparison means something
// only where the file is known to exist.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name is bound, not pasted into the SQL, and compared with its case. Table names are unique
// within a schema, so the count is 0 or 1.
bool tableExists(Database& database, const std::string& name) {
    return scalar(database, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name}) == 1;
}

// ---- Migrations

struct CountingMigrations {
    // The counters go up before the SQL runs, so they count attempts: a run that is rolled back
    // later still shows. Used across two openings of the same file, one object tells whether the
    // second opening ran a migration again.
    int firstRuns = 0;
    int secondRuns = 0;

    // The callback holds a pointer to this object, so the object has to outlive each Migration
    // made from it. The cascading reference from children to parents is what the tests on dangling
    // references and on rebuilding a table build upon.
    Migration first() {
        return {"test-v1", [this](Connection& connection) {
                    ++firstRuns;
                    connection.executeScript(
                        "CREATE TABLE parents (id TEXT PRIMARY KEY, name TEXT NOT NULL);"
                        "CREATE TABLE children (id TEXT PRIMARY KEY,"
                        " parent_id TEXT REFERENCES parents(id) ON DELETE CASCADE);"
                        "CREATE INDEX children_on_parent_id ON children (parent_id);");
                }};
    }
    Migration second() {
        return {"test-v2", [this](Connection& connection) {
                    ++secondRuns;
                    connection.execute("CREATE TABLE extras (id TEXT PRIMARY KEY, payload BLOB NOT NULL)");
                }};
    }
};

// Leaves out rootpage, so two dumps compare what is defined and not where it lies in the file.
// Sorting by name makes them independent of the order of creation.
const char* kSchemaDump = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";

TEST_F(SQLiteTest, MigrationsRunOnceAndASecondOpeningChangesNothing) {
    CountingMigrations migrations;
    std::vector<std::string> schema;
    {
        Database database(path());
        database.migrate({migrations.first(), migrations.second()});
        // Sorted by rowid, the identifiers appear in the order they were recorded, which has to be
        // the order of the list.
        EXPECT_EQ(texts(database, "SELECT identifier FROM db_migrations ORDER BY rowid"),
                  (std::vector<std::string>{"test-v1|", "test-v2|"}));
        schema = texts(database, kSchemaDump);
        EXPECT_EQ(texts(database, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
                  (std::vector<std::string>{"children|", "db_migrations|", "extras|", "parents|"}));
    }
    // Read after the inner block has closed its connection, so the file holds the finished state
    // and nobody is writing to it.
    const std::string bytesAfterFirst = fileBytes(path());

    Database database(path());
    database.migrate({migrations.first(), migrations.second()});
    EXPECT_EQ(migrations.firstRuns, 1);
    EXPECT_EQ(migrations.secondRuns, 1);
    EXPECT_EQ(texts(database, kSchemaDump), schema);
    // Stricter than comparing schemas: SQLite raises a change counter in the file header when a
    // commit modifies the file, so even a write that stored the same content again would show
    // here.
    EXPECT_EQ(fileBytes(path()), bytesAfterFirst);
}

// The file is closed between the two lists, so what was applied has to be learned from the
// database itself. The same counting object serves both openings: firstRuns staying at 1 shows
// that the recorded migration was skipped the second time.
TEST_F(SQLiteTest, ADatabaseWithOnlyTheFirstMigrationGainsTheSecondAndKeepsItsRows) {
    CountingMigrations migrations;
    {
        Database database(path());
        database.migrate({migrations.first()});
        database.write([](Connection& connection) {
            connection.execute("INSERT INTO parents (id, name) VALUES (?, ?)", {"P", "Eltern"});
            connection.execute("INSERT INTO children (id, parent_id) VALUES (?, ?)", {"C", "P"});
        });
        EXPECT_FALSE(tableExists(database, "extras"));
    }
    Database database(path());
    database.migrate({migrations.first(), migrations.second()});
    EXPECT_EQ(migrations.firstRuns, 1);
    EXPECT_EQ(migrations.secondRuns, 1);
    EXPECT_TRUE(tableExists(database, "extras"));
    // The join yields a row only if parent and child are both still there and still linked, so one
    // line covers both inserts.
    EXPECT_EQ(texts(database, "SELECT p.name, c.id FROM parents p JOIN children c ON c.parent_id = p.id"),
              (std::vector<std::string>{"Eltern|C|"}));
}

// Each case fails after it has created a table, so the checks show that the schema change is
// undone too and not just the rows. The cases differ in who notices the failure: the callback,
// SQLite while running a statement, or the check for references without a parent.
TEST_F(SQLiteTest, AFailingMigrationRollsBackAndRecordsNoIdentifier) {
    struct Case {
        const char* name;
        std::function<void(Connection&)> apply;
        // Doubles as a switch: 0 expects the callback's std::runtime_error to come out of
        // migrate() with its type kept, another value expects an error in SQLite's domain with
        // exactly that extended code.
        int expectedCode;  // 0: the migration's own exception passes
    };
    const std::vector<Case> cases = {
        {"own exception after DDL",
         [](Connection& connection) {
             connection.execute("CREATE TABLE broken (id TEXT)");
             throw std::runtime_error("stop");
         },
         0},
        {"SQL error after DDL",
         [](Connection& connection) {
             connection.execute("CREATE TABLE broken (id TEXT)");
             connection.execute("CREATE TABLE broken (id TEXT)");
         },
         SQLITE_ERROR},
        {"dangling reference left behind",
         [](Connection& connection) {
             connection.execute("CREATE TABLE broken (id TEXT)");
             // The migration's callback ends normally if this insert is let through, as it may be
             // when enforcement is off for rebuilding tables. The error is expected either way, so
             // a migration cannot commit a child without its parent.
             connection.execute("INSERT INTO children (id, parent_id) VALUES ('orphan', 'missing')");
         },
         SQLITE_CONSTRAINT_FOREIGNKEY},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Starts each case from no file at all. The previous case's Database was local to the loop
        // body and is closed by now; on the first pass there is nothing to remove, which is no
        // error.
        std::filesystem::remove(path());
        CountingMigrations migrations;
        Database database(path());
        const Migration failing{"test-v2", testCase.apply};
        if (testCase.expectedCode == 0) {
            EXPECT_THROW(database.migrate({migrations.first(), failing}), std::runtime_error);
        } else {
            const support::Error error =
                sqliteErrorOf([&] { database.migrate({migrations.first(), failing}); });
            EXPECT_EQ(error.code(), testCase.expectedCode);
        }
        // The first migration stays recorded although the second one in the same list failed: each
        // is committed on its own, and a failure takes back just the one that was running.
        EXPECT_EQ(texts(database, "SELECT identifier FROM db_migrations"), (std::vector<std::string>{"test-v1|"}));
        EXPECT_FALSE(tableExists(database, "broken"));
        EXPECT_EQ(scalar(database, "SELECT count(*) FROM children"), 0);
        // Enforcement is a setting of the connection and not part of the transaction, so a
        // rollback does not bring it back. It has to be on again after a failed migration as after
        // a good one.
        EXPECT_EQ(scalar(database, "PRAGMA foreign_keys"), 1);

        // Retries on the same connection with a working migration under the failed one's
        // identifier, test-v2. It runs because the failure recorded nothing, and firstRuns stays
        // at 1 because test-v1 was recorded.
        database.migrate({migrations.first(), migrations.second()});
        EXPECT_EQ(migrations.firstRuns, 1);
        EXPECT_TRUE(tableExists(database, "extras"));
    }
}

TEST_F(SQLiteTest, AMigrationMayRebuildAReferencedTableWithoutLosingChildren) {
    CountingMigrations migrations;
    Database database(path());
    database.migrate({migrations.first()});
    database.write([](Connection& connection) {
        connection.execute("INSERT INTO parents (id, name) VALUES ('P', 'alt')");
        connection.execute("INSERT INTO children (id, parent_id) VALUES ('C', 'P')");
    });
    // With references enforced, dropping the old table would cascade to the
    // children.
    const Migration rebuild{"rebuild-parents", [](Connection& connection) {
                                // The children refer to their parent table by name, so the renamed
                                // copy takes the dropped table's place and the existing references
                                // hold again by the end of the script, when they can be checked.
                                connection.executeScript(
                                    "CREATE TABLE parents_new (id TEXT PRIMARY KEY, name TEXT NOT NULL, note TEXT);"
                                    "INSERT INTO parents_new (id, name) SELECT id, name FROM parents;"
                                    "DROP TABLE parents;"
                                    "ALTER TABLE parents_new RENAME TO parents;");
                            }};
    database.migrate({migrations.first(), rebuild});
    EXPECT_EQ(texts(database, "SELECT id, parent_id FROM children"), (std::vector<std::string>{"C|P|"}));
    // Enforcement has to be back on once the migration is done, or later writes could leave
    // orphans unnoticed.
    EXPECT_EQ(scalar(database, "PRAGMA foreign_keys"), 1);
}

TEST_F(SQLiteTest, MigrationListsThatCannotBeAppliedSafelyAreRefused) {
    CountingMigrations migrations;
    Database database(path());
    const support::Error duplicate =
        sqliteErrorOf([&] { database.migrate({migrations.first(), migrations.first()}); });
    EXPECT_EQ(duplicate.code(), SQLITE_MISUSE);
    // The whole list is checked before anything is applied: not even the first of the two equal
    // identifiers has run.
    EXPECT_EQ(migrations.firstRuns, 0);

    // The callback reaches for the database that is running it instead of the connection it was
    // given. The misuse error leaves the callback and fails the migration like any other error.
    const Migration reentrant{"reentrant", [&](Connection&) { database.read([](Connection&) {}); }};
    const support::Error nested = sqliteErrorOf([&] { database.migrate({reentrant}); });
    EXPECT_EQ(nested.code(), SQLITE_MISUSE);
    // Selecting from db_migrations works at all only because the table exists by now, though no
    // migration has succeeded; its being empty shows that the failed one was not recorded.
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM db_migrations"), 0);
}

// ---- Values

TEST_F(SQLiteTest, EveryValueKindRoundTripsUnchanged) {
    struct Case {
        const char* name;
        SQLValue value;
        Statement::ColumnType type;
    };
    // Five bytes: a, NUL, b, 0x01, c. The explicit length keeps the constructor from stopping at
    // the NUL, and the literal is split because \x01c would be read as the single escape 0x1C.
    const std::string nulText("a\0b\x01" "c", 5);
    // Zero bytes at the start and in the middle catch a length taken from a terminator, and 0xFF
    // catches treatment as text or as signed characters.
    const std::vector<std::uint8_t> bytes{0x00, 0xFF, 0x00, 0x7F};
    const std::vector<Case> cases = {
        {"null", nullptr, Statement::ColumnType::null},
        {"absent optional", std::optional<std::string>(), Statement::ColumnType::null},
        {"present optional", std::optional<std::string>("da"), Statement::ColumnType::text},
        {"smallest integer", static_cast<std::int64_t>(INT64_MIN), Statement::ColumnType::integer},
        {"largest integer", static_cast<std::int64_t>(INT64_MAX), Statement::ColumnType::integer},
        {"true", true, Statement::ColumnType::integer},
        {"false", false, Statement::ColumnType::integer},
        {"real", -2.5e300, Statement::ColumnType::real},
        {"fraction", 0.1, Statement::ColumnType::real},
        {"umlauts", "Grüße", Statement::ColumnType::text},
        {"empty text", "", Statement::ColumnType::text},
        {"text with NUL", nulText, Statement::ColumnType::text},
        {"blob", bytes, Statement::ColumnType::blob},
        {"empty blob", SQLValue::blob(""), Statement::ColumnType::blob},
    };
    Database database(path());
    // The column has no declared type, so SQLite applies no conversion and keeps each value in the
    // storage class it was bound with. A TEXT column, for one, would turn the numbers into text
    // and break the type checks.
    database.write([](Connection& connection) { connection.execute("CREATE TABLE v (x)"); });
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        database.write([&](Connection& connection) {
            connection.execute("DELETE FROM v");
            connection.execute("INSERT INTO v (x) VALUES (?)", {testCase.value});
        });
        database.read([&](Connection& connection) {
            Statement statement = connection.prepare("SELECT x FROM v");
            // A fatal assertion leaves just this lambda, so the loop still goes on to the next
            // case.
            ASSERT_TRUE(statement.step());
            EXPECT_EQ(statement.columnType(0), testCase.type);
            EXPECT_EQ(statement.isNull(0), testCase.type == Statement::ColumnType::null);
            // Goes by the type SQLValue settled on, not by the C++ type in the table: the absent
            // optional lands under null and the two booleans under integer.
            switch (testCase.value.type()) {
            case SQLValue::Type::null: break;
            case SQLValue::Type::integer:
                EXPECT_EQ(statement.columnInt64(0), testCase.value.integer());
                break;
            case SQLValue::Type::real: EXPECT_EQ(statement.columnDouble(0), testCase.value.real()); break;
            case SQLValue::Type::text:
                EXPECT_EQ(statement.columnText(0), testCase.value.bytes());
                EXPECT_EQ(statement.columnBytesView(0), testCase.value.bytes());
                break;
            case SQLValue::Type::blob:
                EXPECT_EQ(statement.columnBlobString(0), testCase.value.bytes());
                EXPECT_EQ(statement.columnBytesView(0), testCase.value.bytes());
                EXPECT_EQ(statement.columnBlob(0),
                          std::vector<std::uint8_t>(testCase.value.bytes().begin(), testCase.value.bytes().end()));
                break;
            }
            EXPECT_FALSE(statement.step());
        });
    }

    // An empty vector's data() is null, which SQLite alone would store as NULL.
    const std::vector<std::uint8_t> noBytes;
    database.write([&](Connection& connection) {
        connection.execute("DELETE FROM v");
        Statement insert = connection.prepare("INSERT INTO v (x) VALUES (?)");
        insert.bindBlob(1, noBytes.data(), noBytes.size());
        insert.step();
    });
    // Both conditions in one number: an empty blob gives 1. A stored NULL gives 0, since its
    // typeof is 'null' and false AND NULL is false in SQL.
    EXPECT_EQ(scalar(database, "SELECT typeof(x) = 'blob' AND length(x) = 0 FROM v"), 1);
}

TEST_F(SQLiteTest, KeysHoldingNulAreStoredWholeAndCompareWhole) {
    // The 20 bytes are 6 + 1 + 2 + 1 + 6 + 1 + 2 = 19 written characters and the literal's closing
    // NUL, so the key ends in a NUL as well. The two keys differ only in their 19th byte, far
    // behind the first NUL.
    const std::string first("/a.pdf\0r1\x01/b.pdf\0r2", 20);
    const std::string second("/a.pdf\0r1\x01/b.pdf\0r3", 20);
    Database database(path());
    database.write([&](Connection& connection) {
        // UNIQUE makes the second insert a test in itself: cut at the first NUL, both keys would
        // be "/a.pdf" and the insert would fail.
        connection.execute("CREATE TABLE pairs (pair_key TEXT NOT NULL UNIQUE)");
        connection.execute("INSERT INTO pairs (pair_key) VALUES (?)", {first});
        Statement named = connection.prepare("INSERT INTO pairs (pair_key) VALUES (:key)");
        // The colon belongs to the parameter's name, as in SQLite itself.
        named.bind(":key", second);
        EXPECT_FALSE(named.step());
    });
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM pairs"), 2);
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM pairs WHERE pair_key = ?", {first}), 1);
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM pairs WHERE pair_key = ?", {std::string("/a.pdf")}), 0);
    // length() of a text counts only the characters before the first NUL, here 6. Cast to a blob,
    // the key is measured in bytes and gives the full 20.
    EXPECT_EQ(scalar(database, "SELECT length(CAST(pair_key AS BLOB)) FROM pairs WHERE pair_key = ?", {second}), 20);
    const std::string readBack = database.read([&](Connection& connection) {
        Statement statement = connection.prepare("SELECT pair_key FROM pairs WHERE pair_key = ?");
        statement.bindText(1, second);
        EXPECT_TRUE(statement.step());
        return statement.columnText(0);
    });
    EXPECT_EQ(readBack, second);
}

TEST_F(SQLiteTest, StatementsAreReusableAndReportTheirRows) {
    Database database(path());
    database.write([](Connection& connection) {
        connection.execute("CREATE TABLE attachments (identity TEXT PRIMARY KEY, path TEXT NOT NULL, size INTEGER)");
        Statement insert = connection.prepare("INSERT INTO attachments (identity, path, size) VALUES (?, ?, ?)");
        for (int i = 1; i <= 3; ++i) {
            insert.bindAll({"id" + std::to_string(i), "/p" + std::to_string(i), i * 10});
            EXPECT_FALSE(insert.step());
            EXPECT_EQ(connection.changes(), 1);
            // The primary key is a text, so it is no alias for the rowid. The rowids SQLite
            // assigns in the new table are 1, 2 and 3, the same as i.
            EXPECT_EQ(connection.lastInsertRowid(), i);
            // A statement that has run must be reset before new values are bound; SQLite refuses a
            // bind on it until then.
            insert.reset();
        }
        connection.execute("UPDATE attachments SET size = 0 WHERE identity = ?", {"none"});
        // An UPDATE that matches nothing has to report 0, not the 1 left from the last insert.
        EXPECT_EQ(connection.changes(), 0);
    });
    database.read([](Connection& connection) {
        Statement select = connection.prepare("SELECT * FROM attachments WHERE identity = ?");
        select.bindAll({"id2"});
        ASSERT_TRUE(select.step());
        // Indexes start at 0, so path is the second of identity, path, size. The assertion is
        // fatal because the optional is dereferenced a few lines below.
        ASSERT_EQ(select.columnIndex("path"), 1);
        EXPECT_EQ(select.columnIndex("missing"), std::nullopt);
        EXPECT_EQ(select.columnName(2), "size");
        EXPECT_EQ(select.columnText(*select.columnIndex("path")), "/p2");
        // The second round of the loop above stored 2 * 10.
        EXPECT_EQ(select.columnInt64(2), 20);
        EXPECT_FALSE(select.step());
    });
}

// The cases share one table and each runs in a write of its own. Since each ends in an error,
// whatever it inserted first must be undone, which the count of 0 at the end verifies for the
// whole list.
TEST_F(SQLiteTest, MisusedStatementsFailInsteadOfGuessing) {
    Database database(path());
    database.write([](Connection& connection) { connection.execute("CREATE TABLE t (k TEXT)"); });
    struct Case {
        const char* name;
        std::function<void(Connection&)> misuse;
        int expectedCode;
    };
    const std::vector<Case> cases = {
        {"second statement would be ignored",
         [](Connection& connection) { connection.execute("INSERT INTO t VALUES ('x'); DROP TABLE t"); },
         SQLITE_MISUSE},
        {"no statement", [](Connection& connection) { connection.prepare(" -- nothing "); }, SQLITE_MISUSE},
        {"too few arguments", [](Connection& connection) { connection.execute("INSERT INTO t VALUES (?)"); },
         SQLITE_MISUSE},
        {"too many arguments",
         [](Connection& connection) { connection.execute("INSERT INTO t VALUES (?)", {"a", "b"}); },
         SQLITE_MISUSE},
        {"unknown parameter name",
         [](Connection& connection) { connection.prepare("INSERT INTO t VALUES (:k)").bind(":key", "x"); },
         SQLITE_RANGE},
        {"column before the first row",
         [](Connection& connection) { connection.prepare("SELECT k FROM t").columnText(0); }, SQLITE_RANGE},
        {"column outside the row",
         [](Connection& connection) {
             // A real row is needed here: the statement then stands on a row with one column,
             // index 0, and asking for index 1 is what fails, not the lack of a row.
             connection.execute("INSERT INTO t VALUES ('x')");
             Statement statement = connection.prepare("SELECT k FROM t");
             statement.step();
             statement.columnText(1);
         },
         SQLITE_RANGE},
        {"syntax error", [](Connection& connection) { connection.prepare("SELEKT 1"); }, SQLITE_ERROR},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const support::Error error = sqliteErrorOf([&] { database.write(testCase.misuse); });
        EXPECT_EQ(error.code(), testCase.expectedCode);
        EXPECT_FALSE(error.description().empty());
    }
    // The table still being there shows that the DROP hidden behind the first statement never took
    // effect.
    EXPECT_TRUE(tableExists(database, "t"));
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM t"), 0);
}

// ---- Transactions

TEST_F(SQLiteTest, AFailingWriteLeavesTheDatabaseAsItWas) {
    Database database(path());
    database.write([](Connection& connection) {
        connection.execute("CREATE TABLE t (k TEXT NOT NULL UNIQUE)");
        connection.execute("INSERT INTO t (k) VALUES ('kept')");
    });

    EXPECT_THROW(database.write([](Connection& connection) {
        connection.execute("INSERT INTO t (k) VALUES ('new')");
        connection.execute("UPDATE t SET k = 'changed' WHERE k = 'kept'");
        throw std::runtime_error("injected fault");
    }),
                 std::runtime_error);

    // The first insert succeeds and the second breaks the constraint, so the error comes with a
    // change already pending in the transaction, and that change has to go too.
    const support::Error constraint = sqliteErrorOf([&] {
        database.write([](Connection& connection) {
            connection.execute("INSERT INTO t (k) VALUES ('new')");
            connection.execute("INSERT INTO t (k) VALUES ('kept')");
        });
    });
    EXPECT_EQ(constraint.code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(constraint.description(), "UNIQUE constraint failed: t.k");

    EXPECT_EQ(texts(database, "SELECT k FROM t"), (std::vector<std::string>{"kept|"}));
    // The connection is usable again afterwards.
    database.write([](Connection& connection) { connection.execute("INSERT INTO t (k) VALUES ('later')"); });
    // The row kept from the start and the one added last; the two failed attempts add nothing.
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM t"), 2);
}

TEST_F(SQLiteTest, TheChangeStampMovesWhenAnyConnectionChangedARow) {
    Database database(path());
    Database other(path());
    database.write([](Connection& connection) {
        connection.execute("CREATE TABLE t (k TEXT NOT NULL UNIQUE)");
        connection.execute("INSERT INTO t (k) VALUES ('a')");
    });
    // Read through `database` alone, so the steps carried out on `other` test whether the stamp
    // notices changes made through a different connection.
    auto stamp = [&] { return database.read([](Connection& connection) { return connection.changeStamp(); }); };
    struct Step {
        const char* name;
        std::function<void()> act;
        bool rowsChanged;
    };
    // The steps run in order on the same table and build on each other: 'b' is inserted, then
    // rewritten, and at the end makes the failing insert collide. A row counts as changed when it
    // is written, even with its old value, while an UPDATE without a match does not move the
    // stamp.
    const std::vector<Step> steps = {
        {"nothing", [] {}, false},
        {"a read here and one there", [&] {
             scalar(database, "SELECT count(*) FROM t");
             scalar(other, "SELECT count(*) FROM t");
         }, false},
        {"an update here that matches no row", [&] {
             database.write([](Connection& c) { c.execute("UPDATE t SET k = 'x' WHERE k = 'none'"); });
         }, false},
        {"an insert here", [&] { database.write([](Connection& c) { c.execute("INSERT INTO t (k) VALUES ('b')"); }); }, true},
        {"a row rewritten here with its own value", [&] {
             database.write([](Connection& c) { c.execute("UPDATE t SET k = 'b' WHERE k = 'b'"); });
         }, true},
        {"an insert by another connection", [&] {
             other.write([](Connection& c) { c.execute("INSERT INTO t (k) VALUES ('c')"); });
         }, true},
        {"a delete by another connection", [&] {
             other.write([](Connection& c) { c.execute("DELETE FROM t WHERE k = 'a'"); });
         }, true},
        {"a write there that failed", [&] {
             // The helper's result is dropped on purpose: it records a failure itself if the
             // insert unexpectedly goes through.
             sqliteErrorOf([&] { other.write([](Connection& c) { c.execute("INSERT INTO t (k) VALUES ('b')"); }); });
         }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = stamp();
        step.act();
        const auto after = stamp();
        EXPECT_EQ(before != after, step.rowsChanged);
        // Asking again without a change between must give the same stamp, so taking one does not
        // move it.
        EXPECT_EQ(after, stamp());
    }
}

TEST_F(SQLiteTest, ReachingTheDatabaseFromInsideItsOwnAccessFailsInsteadOfDeadlocking) {
    Database database(path());
    database.write([](Connection& connection) { connection.execute("CREATE TABLE t (k TEXT)"); });
    const std::vector<std::pair<const char*, std::function<void()>>> nestedCalls = {
        {"read", [&] { database.read([](Connection&) {}); }},
        {"write", [&] { database.write([](Connection&) {}); }},
        {"migrate", [&] { database.migrate({}); }},
    };
    for (const auto& [name, nested] : nestedCalls) {
        SCOPED_TRACE(name);
        database.write([&](Connection& connection) {
            connection.execute("INSERT INTO t (k) VALUES (?)", {name});
            // The error is caught inside the callback, so the outer write ends normally and
            // commits its row. Three kinds of nested call leave the three rows counted below,
            // which shows that a refused call does not spoil the access around it.
            const support::Error error = sqliteErrorOf(nested);
            EXPECT_EQ(error.code(), SQLITE_MISUSE);
        });
        // Here the error is not caught inside, so it also has to come out of the enclosing read().
        sqliteErrorOf([&] { database.read([&](Connection&) { nested(); }); });
    }
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM t"), 3);

    // A connection handed to another thread is not that thread's access.
    database.read([&](Connection& connection) {
        int code = 0;
        std::thread other([&] {
            // An exception leaving a thread's function would end the process, so the code is
            // carried out in a variable. It stays 0 if prepare() is allowed, and it is read only
            // after join(), so the two threads never touch it at once.
            try {
                connection.prepare("SELECT 1");
            } catch (const support::Error& error) {
                code = error.code();
            }
        });
        other.join();
        EXPECT_EQ(code, SQLITE_MISUSE);
    });
}

// Commits are durable with their journal's removal (EXTRA), in the rollback
// journal mode every earlier version's file is in.
TEST_F(SQLiteTest, ForeignKeysAreEnforcedAndCommitsDurableInTheRollbackJournalMode) {
    Database database(path());
    EXPECT_EQ(scalar(database, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(texts(database, "PRAGMA journal_mode"), (std::vector<std::string>{"delete|"}));
    EXPECT_EQ(scalar(database, "PRAGMA synchronous"), 3);  // EXTRA
    database.write([](Connection& connection) {
        connection.executeScript(
            "CREATE TABLE parents (id TEXT PRIMARY KEY);"
            "CREATE TABLE children (id TEXT PRIMARY KEY, parent_id TEXT REFERENCES parents(id));");
    });
    const support::Error error = sqliteErrorOf([&] {
        database.write([](Connection& connection) {
            connection.execute("INSERT INTO children (id, parent_id) VALUES ('c', 'missing')");
        });
    });
    // The extended code tells a missing parent from other constraint failures, such as the UNIQUE
    // one above.
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(error.description(), "FOREIGN KEY constraint failed");
}

TEST_F(SQLiteTest, ReadsAndWritesReturnTheirResults) {
    Database database(path());
    // The callback's return value becomes the result of write(), and below of read(), with its
    // type deduced. The row is the first in a new table, hence rowid 1.
    const std::int64_t rowid = database.write([](Connection& connection) {
        connection.execute("CREATE TABLE t (k TEXT)");
        connection.execute("INSERT INTO t (k) VALUES ('x')");
        return connection.lastInsertRowid();
    });
    EXPECT_EQ(rowid, 1);
    const std::string value = database.read([](Connection& connection) {
        Statement statement = connection.prepare("SELECT k FROM t");
        statement.step();
        return statement.columnText(0);
    });
    EXPECT_EQ(value, "x");
}

// ---- Opening

TEST_F(SQLiteTest, OpeningFailuresAreErrorsAndLeaveForeignFilesAlone) {
    // SQLite creates a missing file but not a missing folder. The mask keeps the primary code in
    // the low byte, so an extended form of the same failure passes too.
    const std::string missingFolder = (folder_ / "missing" / "db.sqlite").string();
    EXPECT_EQ(sqliteErrorOf([&] { Database database(missingFolder); }).code() & 0xff, SQLITE_CANTOPEN);
    EXPECT_EQ(sqliteErrorOf([&] { Database database(path("absent.sqlite"), {.readOnly = true}); }).code() & 0xff,
              SQLITE_CANTOPEN);
    // A read-only opening must not leave an empty file where there was none.
    EXPECT_FALSE(std::filesystem::exists(path("absent.sqlite")));
    // SQLite takes the path as a C string and would stop at the NUL, opening test.sqlite instead
    // of the file named. The path has to be refused, not shortened.
    EXPECT_EQ(sqliteErrorOf([&] { Database database(path() + std::string(1, '\0') + "x"); }).code(),
              SQLITE_CANTOPEN);

    const std::string foreign = path("notes.txt");
    // The content matters: SQLite takes an empty file for a new database, while this one lacks the
    // header it looks for.
    const std::string content(4096, 'x');
    std::ofstream(foreign, std::ios::binary) << content;
    // The constructor has to get through on this file; the error is expected from migrate(), the
    // first real use. The bytes compared at the end show that nothing was written before the file
    // was recognised as foreign.
    Database database(foreign);
    const support::Error notADatabase = sqliteErrorOf([&] { database.migrate({{"v1", [](Connection&) {}}}); });
    EXPECT_EQ(notADatabase.code(), SQLITE_NOTADB);
    EXPECT_EQ(fileBytes(foreign), content);
}

TEST_F(SQLiteTest, ReadOnlyOpeningReadsButRefusesWrites) {
    {
        Database database(path());
        database.write([](Connection& connection) {
            connection.execute("CREATE TABLE t (k TEXT)");
            connection.execute("INSERT INTO t (k) VALUES ('x')");
        });
    }
    Database readOnly(path(), {.readOnly = true});
    EXPECT_EQ(texts(readOnly, "SELECT k FROM t"), (std::vector<std::string>{"x|"}));
    const support::Error error = sqliteErrorOf([&] {
        readOnly.write([](Connection& connection) { connection.execute("INSERT INTO t (k) VALUES ('y')"); });
    });
    // Compared by primary code, since SQLite has several extended codes for a database it cannot
    // write.
    EXPECT_EQ(error.code() & 0xff, SQLITE_READONLY);
}

// ---- Concurrency

TEST_F(SQLiteTest, ConcurrentWritersAllSucceedAndNoIncrementIsLost) {
    // With one shared object the threads compete inside the layer; with one object each they
    // compete for SQLite's lock on the file. The increments have to survive both.
    for (const bool sharedDatabase : {true, false}) {
        SCOPED_TRACE(sharedDatabase ? "one database object" : "one database object per thread");
        std::filesystem::remove(path());
        // Each commit syncs; on a disk busy with other work one can take
        // longer than the default wait for the lock, which is not what is
        // tested here.
        const DatabaseOptions patient{.busyTimeout = std::chrono::seconds(120)};
        Database first(path(), patient);
        first.write([](Connection& connection) {
            connection.execute("CREATE TABLE counter (n INTEGER NOT NULL)");
            connection.execute("INSERT INTO counter (n) VALUES (0)");
        });
        // Opened in both rounds, but used by a thread only when the objects are not shared.
        Database second(path(), patient);
        constexpr int kWritesPerThread = 100;
        std::atomic<int> failures{0};
        auto increment = [&](Database& database) {
            // The try stands inside the loop, so a failed write is counted and the next one still
            // runs, and no exception leaves the thread.
            for (int i = 0; i < kWritesPerThread; ++i) try {
                database.write([](Connection& connection) {
                    // Read, then write back: only a serialized write keeps
                    // every increment.
                    Statement select = connection.prepare("SELECT n FROM counter");
                    select.step();
                    const std::int64_t n = select.columnInt64(0);
                    // If two writers could both read 5, both would store 6 and one increment would
                    // be lost. The lock must therefore be taken before the SELECT, not at the
                    // UPDATE.
                    connection.execute("UPDATE counter SET n = ?", {n + 1});
                });
            } catch (const std::exception&) {
                ++failures;
            }
        };
        std::thread a([&] { increment(first); });
        std::thread b([&] { increment(sharedDatabase ? first : second); });
        a.join();
        b.join();
        EXPECT_EQ(failures.load(), 0);
        // Two threads of 100 writes each, from 0, must end at exactly 200; a smaller number with
        // no failures counted would mean lost increments.
        EXPECT_EQ(scalar(first, "SELECT n FROM counter"), 2 * kWritesPerThread);
    }
}

TEST_F(SQLiteTest, ALockHeldByAnotherConnectionMakesAWriteWaitThenFailWithBusy) {
    Database database(path(), {.busyTimeout = std::chrono::milliseconds(50)});
    database.write([](Connection& connection) { connection.execute("CREATE TABLE t (k TEXT)"); });

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // A raw connection plays the other program, outside the layer's own locking. An exclusive lock
    // in rollback journal mode shuts out readers as well as writers.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const support::Error busy = sqliteErrorOf([&] {
        database.write([](Connection& connection) { connection.execute("INSERT INTO t (k) VALUES ('a')"); });
    });
    EXPECT_EQ(busy.code(), SQLITE_BUSY);
    EXPECT_EQ(busy.description(), "database is locked");

    // A patient writer waits for the holder instead of failing.
    Database patient(path());
    // Carries an exception out of the writer thread, where it could not be left uncaught; it is
    // looked at only after join().
    std::exception_ptr writerFailure;
    std::thread writer([&] {
        try {
            patient.write([](Connection& connection) { connection.execute("INSERT INTO t (k) VALUES ('b')"); });
        } catch (...) {
            writerFailure = std::current_exception();
        }
    });
    // Gives the writer time to run into the lock before it is released. Should the thread start
    // later, the write simply finds the database free and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    writer.join();
    sqlite3_close(other);
    EXPECT_FALSE(writerFailure);

    // Only the patient writer's row is there: the write refused with busy left nothing behind and
    // was not carried out later.
    EXPECT_EQ(texts(database, "SELECT k FROM t"), (std::vector<std::string>{"b|"}));
}

}  // namespace
