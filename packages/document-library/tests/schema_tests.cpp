// The library database's schema as the sqlite3 command shows it.
#include <gmock/gmock.h>

#include "library_fixture.hpp"
#include "library_schema.hpp"
#include "support/file_manager.hpp"
#include "support/sqlite.hpp"

namespace document_library::testing {
namespace {

using ::testing::HasSubstr;

// table|column|type|notnull|pk for every column of every table, in order.
constexpr const char* kColumnsQuery =
    "SELECT m.name, p.name, p.type, p.\"notnull\", p.pk FROM sqlite_master m, pragma_table_info(m.name) p "
    "WHERE m.type = 'table' AND m.name NOT LIKE 'db_%' ORDER BY m.rowid, p.cid";

// One expected row per line, in the sqlite3 command's output form: values joined by | and a
// newline at the end, so a missing newline fails the comparison. Tables follow their order of
// creation, because the query sorts by sqlite_master's rowid, and columns follow their
// declaration. Moving a table or column in a migration therefore changes this text even if nothing
// else does. The TEXT primary keys show notnull 0 and pk 1, since SQLite does not take NOT NULL
// from a PRIMARY KEY of that type. The filter on db_ names keeps db_migrations out.
constexpr const char* kExpectedColumns =
    "library_roots|id|TEXT|0|1\n"
    "library_roots|path|TEXT|1|0\n"
    "library_roots|role|TEXT|1|0\n"
    "library_roots|enabled|BOOLEAN|1|0\n"
    "library_roots|allows_mutations|BOOLEAN|1|0\n"
    "library_roots|payload|BLOB|1|0\n"
    "library_items|id|TEXT|0|1\n"
    "library_items|root_id|TEXT|0|0\n"
    "library_items|source_path|TEXT|1|0\n"
    "library_items|state|TEXT|1|0\n"
    "library_items|payload|BLOB|1|0\n"
    "rename_journal_entries|id|TEXT|0|1\n"
    "rename_journal_entries|operation_id|TEXT|0|0\n"
    "rename_journal_entries|state|TEXT|1|0\n"
    "rename_journal_entries|payload|BLOB|1|0\n"
    "document_library_metadata|key|TEXT|0|1\n"
    "document_library_metadata|value|TEXT|1|0\n"
    "filing_profiles|id|TEXT|0|1\n"
    "filing_profiles|provider_label|TEXT|1|0\n"
    "filing_profiles|automation_enabled|BOOLEAN|1|0\n"
    "filing_profiles|payload|BLOB|1|0\n"
    "filing_operations|id|TEXT|0|1\n"
    "filing_operations|kind|TEXT|1|0\n"
    "filing_operations|state|TEXT|1|0\n"
    "filing_operations|source_path|TEXT|1|0\n"
    "filing_operations|created_at|DATETIME|1|0\n"
    "filing_operations|updated_at|DATETIME|1|0\n"
    "filing_operations|payload|BLOB|1|0\n"
    "filing_operation_steps|id|TEXT|0|1\n"
    "filing_operation_steps|operation_id|TEXT|1|0\n"
    "filing_operation_steps|ordinal|INTEGER|1|0\n"
    "filing_operation_steps|state|TEXT|1|0\n"
    "filing_operation_steps|payload|BLOB|1|0\n"
    "analysis_cache_entries|id|TEXT|0|1\n"
    "analysis_cache_entries|content_revision|TEXT|1|0\n"
    "analysis_cache_entries|provider|TEXT|1|0\n"
    "analysis_cache_entries|model|TEXT|1|0\n"
    "analysis_cache_entries|prompt_revision|TEXT|1|0\n"
    "analysis_cache_entries|context_revision|TEXT|1|0\n"
    "analysis_cache_entries|consent_revision|TEXT|1|0\n"
    "analysis_cache_entries|payload|BLOB|1|0\n"
    "exact_copy_confirmations|id|TEXT|0|1\n"
    "exact_copy_confirmations|pair_key|TEXT|1|0\n"
    "exact_copy_confirmations|confirmed_at|DATETIME|1|0\n"
    "exact_copy_confirmations|payload|BLOB|1|0\n";

// table|index|unique|origin|columns in index order: the primary keys'
// and unique constraints' own indexes and the named lookup indexes.
constexpr const char* kIndexesQuery =
    "SELECT m.name, l.name, l.\"unique\", l.origin, "
    "(SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) "
    "FROM sqlite_master m, pragma_index_list(m.name) l WHERE m.type = 'table' AND m.name NOT LIKE 'db_%' "
    "ORDER BY m.name, l.name";

// Sorted by table name, then index name, so named indexes come before the sqlite_autoindex ones.
// Origin pk comes from a PRIMARY KEY, u from a UNIQUE constraint and c from CREATE INDEX. SQLite
// numbers the automatic indexes itself in the order of the constraints, so _1 is the primary key
// here and _2 the unique constraint. The second row is one row split over two literals: its six
// columns together make a cache entry unique.
constexpr const char* kExpectedIndexes =
    "analysis_cache_entries|sqlite_autoindex_analysis_cache_entries_1|1|pk|id\n"
    "analysis_cache_entries|sqlite_autoindex_analysis_cache_entries_2|1|u|"
    "content_revision,provider,model,prompt_revision,context_revision,consent_revision\n"
    "document_library_metadata|sqlite_autoindex_document_library_metadata_1|1|pk|key\n"
    "exact_copy_confirmations|exact_copy_confirmations_on_confirmed_at|0|c|confirmed_at\n"
    "exact_copy_confirmations|sqlite_autoindex_exact_copy_confirmations_1|1|pk|id\n"
    "exact_copy_confirmations|sqlite_autoindex_exact_copy_confirmations_2|1|u|pair_key\n"
    "filing_operation_steps|filing_operation_steps_on_operation_id|0|c|operation_id\n"
    "filing_operation_steps|filing_operation_steps_on_state|0|c|state\n"
    "filing_operation_steps|sqlite_autoindex_filing_operation_steps_1|1|pk|id\n"
    "filing_operation_steps|sqlite_autoindex_filing_operation_steps_2|1|u|operation_id,ordinal\n"
    "filing_operations|filing_operations_on_created_at|0|c|created_at\n"
    "filing_operations|filing_operations_on_kind|0|c|kind\n"
    "filing_operations|filing_operations_on_source_path|0|c|source_path\n"
    "filing_operations|filing_operations_on_state|0|c|state\n"
    "filing_operations|sqlite_autoindex_filing_operations_1|1|pk|id\n"
    "filing_profiles|filing_profiles_on_automation_enabled|0|c|automation_enabled\n"
    "filing_profiles|filing_profiles_on_provider_label|0|c|provider_label\n"
    "filing_profiles|sqlite_autoindex_filing_profiles_1|1|pk|id\n"
    "library_items|library_items_on_root_id|0|c|root_id\n"
    "library_items|library_items_on_source_path|0|c|source_path\n"
    "library_items|library_items_on_state|0|c|state\n"
    "library_items|sqlite_autoindex_library_items_1|1|pk|id\n"
    "library_items|sqlite_autoindex_library_items_2|1|u|source_path\n"
    "library_roots|sqlite_autoindex_library_roots_1|1|pk|id\n"
    "library_roots|sqlite_autoindex_library_roots_2|1|u|path\n"
    "rename_journal_entries|rename_journal_entries_on_operation_id|0|c|operation_id\n"
    "rename_journal_entries|rename_journal_entries_on_state|0|c|state\n"
    "rename_journal_entries|sqlite_autoindex_rename_journal_entries_1|1|pk|id\n";

// The quoted names are SQL keywords and would not parse as bare column names. Rows are sorted by
// table only, which fixes the order as long as no table has more than one foreign key.
constexpr const char* kForeignKeysQuery =
    "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_update, f.on_delete, f.\"match\" "
    "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name";

// With foreign keys enforced, deleting an operation deletes its steps, while deleting a root keeps
// its items and clears their root_id, which is why that column is nullable. The journal's
// operation_id has no row here, so journal entries may name operations that filing_operations does
// not hold.
constexpr const char* kExpectedForeignKeys =
    "filing_operation_steps|operation_id|filing_operations|id|NO ACTION|CASCADE|NONE\n"
    "library_items|root_id|library_roots|id|NO ACTION|SET NULL|NONE\n";

// Compares a fresh database with the complete expected texts, so an extra table, column or index
// fails as surely as a missing one. A schema change has to update these constants too.
TEST_F(LibraryTest, FirstOpeningCreatesTheWholeSchemaAndRecordsBothMigrations) {
    store();
    EXPECT_EQ(sql(kColumnsQuery), kExpectedColumns);
    EXPECT_EQ(sql(kIndexesQuery), kExpectedIndexes);
    EXPECT_EQ(sql(kForeignKeysQuery), kExpectedForeignKeys);
    // No foreign key is deferred.
    EXPECT_THAT(sql(".schema"), ::testing::Not(HasSubstr("DEFERRABLE")));
    // Rowid order is the order in which the migrations were recorded.
    EXPECT_EQ(sql("SELECT identifier FROM db_migrations ORDER BY rowid"),
              "document-library-v1\ndocument-library-v2-filing\n");
    // The migrations leave no metadata rows of their own. Later calls, such as an analysis
    // reservation, add them.
    EXPECT_EQ(sql("SELECT count(*) FROM document_library_metadata"), "0\n");
}

// Guards against a migration running twice or an opening that rewrites rows.
TEST_F(LibraryTest, SecondOpeningChangesNothing) {
    store();
    closeStore();
    // The dump holds the schema and all rows as SQL text, migration records included. It is taken
    // with the store closed both times, so both dumps see the database in the same condition.
    auto before = sql(".dump");
    store();
    closeStore();
    EXPECT_EQ(sql(".dump"), before);
}

// The upgrade path: an older database is built by hand with the first migration and two rows, then
// opened through the store.
TEST_F(LibraryTest, DatabaseWithOnlyTheFirstMigrationGainsTheFilingTablesAndKeepsItsRows) {
    // The database is opened directly below, not by the store, so the test has to make the folder
    // itself.
    support::createDirectories(folder_ / "Vaderuzuze");
    {
        // The inner scope closes this connection before the sqlite3 command and the store open the
        // same file.
        support::Database database(databasePath());
        auto migrations = documentLibraryMigrations();
        // Keeps only the first element, which is the v1 migration because the list is in order of
        // application.
        migrations.resize(1);
        database.migrate(migrations);
        database.write([](support::Connection& db) {
            db.execute("INSERT INTO document_library_metadata (key, value) VALUES ('k', 'v')");
            // The NULL fits the nullable operation_id, while payload is NOT NULL and so needs some
            // bytes. They are not decoded in this test, which later selects only id and state.
            db.execute(
                "INSERT INTO rename_journal_entries (id, operation_id, state, payload) VALUES ('A', NULL, 'pending', x'7B7D')");
        });
    }
    // Checks the starting point: without it the test would also pass if the first migration
    // already made the filing tables.
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'filing%'"), "0\n");
    store();
    // The upgraded database must match a fresh one even in table order, because the later tables
    // are appended in both cases.
    EXPECT_EQ(sql(kColumnsQuery), kExpectedColumns);
    EXPECT_EQ(sql("SELECT identifier FROM db_migrations ORDER BY rowid"),
              "document-library-v1\ndocument-library-v2-filing\n");
    EXPECT_EQ(sql("SELECT key, value FROM document_library_metadata"), "k|v\n");
    EXPECT_EQ(sql("SELECT id, state FROM rename_journal_entries"), "A|pending\n");
}

TEST_F(LibraryTest, OpeningStandardizesTheURLAndCreatesTheFolderChain) {
    // The path standardizes to a/c/library.sqlite: b/.. cancels out and the single dot is dropped.
    DocumentLibraryStore opened(support::FileURL::fromPath(folder_ / "a/b/../c/./library.sqlite"));
    // The shell prints yes only when the test succeeds; otherwise the output is empty and the
    // comparison is false.
    EXPECT_TRUE(support::testing::commandOutput("test -f " + support::testing::shellQuoted(folder_ / "a/c/library.sqlite") +
                                                " && echo yes") == "yes\n");
    // Folder b must not appear, which shows that the path is standardized before any folder is
    // made. Creating the raw path's folders would have needed a/b to exist.
    EXPECT_FALSE(support::testing::commandOutput("test -e " + support::testing::shellQuoted(folder_ / "a/b") +
                                                 " && echo yes") == "yes\n");
}

TEST_F(LibraryTest, OpeningFailsWhenTheFolderCannotBeCreated) {
    // A regular file takes the name that the database's folder would need, so creating that folder
    // has to fail.
    support::testing::writeFile(folder_ / "blocker", "a file");
    auto error = errorOf([&] { DocumentLibraryStore(support::FileURL::fromPath(folder_ / "blocker/library.sqlite")); });
    // Requires a reported error with a domain, without fixing which domain or code.
    EXPECT_FALSE(error.domain().empty());
}

}  // namespace
}  // namespace document_library::testing
