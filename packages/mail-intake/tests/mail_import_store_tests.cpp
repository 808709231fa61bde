// The import store's database: its schema, each account's baseline and
// cursor, and the ledger seen through existing().
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "import_store_fixture.hpp"
#include "support/date.hpp"

namespace mail_intake {
namespace {

using testing::endOfCall;
using testing::ImportStoreTest;

// Compares the complete schema text, so a table, column, default or key that is added or changed
// fails here until the expected text follows it.
TEST_F(ImportStoreTest, MakesExactlyTheLedgerTablesOnceAndReopensWithoutMigrating) {
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "attachments\nbaselines\ncursors\ndb_migrations\nrefusals\n");
    EXPECT_EQ(sql(".schema attachments"),
              "CREATE TABLE attachments (identity TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, digest TEXT NOT NULL, "
              "size INTEGER NOT NULL, completed INTEGER NOT NULL DEFAULT 0);\n");
    EXPECT_EQ(sql(".schema cursors"), "CREATE TABLE cursors (account TEXT PRIMARY KEY, value TEXT);\n");
    EXPECT_EQ(sql(".schema baselines"),
              "CREATE TABLE baselines (account TEXT PRIMARY KEY, afterSeconds INTEGER NOT NULL);\n");
    EXPECT_EQ(sql(".schema refusals"),
              "CREATE TABLE refusals (account TEXT NOT NULL, message TEXT NOT NULL, reason TEXT NOT NULL, "
              "target TEXT, folder TEXT, PRIMARY KEY (account, message));\n");
    // The row IDs show the order in which the migrations were recorded. Each result row is one
    // line with its columns parted by a bar, as in "1|mail-intake-v1".
    const std::string applied = sql("SELECT rowid, identifier FROM db_migrations ORDER BY rowid");
    EXPECT_EQ(applied,
              "1|mail-intake-v1\n2|mail-intake-v2-baseline\n3|mail-intake-v3-refusals\n"
              "4|mail-intake-v4-refusal-targets\n5|mail-intake-v5-refusal-folders\n");

    // The saved cursor shows that the second store reads the same database, and the unchanged
    // migration list shows that opening it again recorded nothing new.
    store.saveCursor("t1", "acct");
    { MailImportStore reopened(support::FileURL::fromPath(databasePath)); EXPECT_EQ(reopened.cursor("acct"), "t1"); }
    EXPECT_EQ(sql("SELECT rowid, identifier FROM db_migrations ORDER BY rowid"), applied);
}

TEST_F(ImportStoreTest, ALedgerOfAnEarlierVersionGainsTheRefusalsAndKeepsItsRows) {
    const GmailAttachmentIdentity earlier{"acct", "m1", "ANGjdJ8"};
    // The row is written under the current schema first; the refusals and their migration records
    // are taken away afterwards, so the reopened store meets a ledger that already has content.
    store.importPDF("%PDF-1.4\nalt", earlier, inboxURL());
    store.saveCursor("t1", "acct");
    // As the version before refusals left it.
    sql("DROP TABLE refusals; DELETE FROM db_migrations WHERE identifier LIKE 'mail-intake-v_-refusal%'");
    // The LIKE pattern above matches the v3, v4 and v5 records, since its underscore stands for
    // exactly one character, and leaves v1 and v2-baseline. Opening therefore has to bring back
    // the refusals table without touching the older tables.
    MailImportStore reopened(support::FileURL::fromPath(databasePath));
    EXPECT_EQ(reopened.existing(earlier), support::FileURL::fromPath(targetPath(earlier)));
    EXPECT_EQ(reopened.cursor("acct"), "t1");
    EXPECT_EQ(reopened.refusal("acct", "m2"), std::nullopt);
    reopened.refuse("acct", "m2", MessageRefusal::notPDF);
    // Account and message form the key, so this meets the row just written. The first reason
    // stays, and the new target is not added to it either: the stored refusal remains notPDF with
    // no target.
    reopened.refuse("acct", "m2", MessageRefusal::foreignFile, "gmail-x.pdf");
    EXPECT_EQ(reopened.refusal("acct", "m2"), (StoredRefusal{MessageRefusal::notPDF, std::nullopt, std::nullopt}))
        << "a refusal keeps its first reason";
    // The same message ID under another account is a different key and has no refusal.
    EXPECT_EQ(reopened.refusal("other", "m2"), std::nullopt);
}

TEST_F(ImportStoreTest, ARefusalForSomeoneElsesFileKeepsItsTargetAndFolderUntilWithdrawn) {
    store.refuse("acct", "m1", MessageRefusal::foreignFile, "gmail-k1.pdf", inbox);
    // Target and folder may be left out; they then read back as none.
    store.refuse("acct", "m2", MessageRefusal::budget);
    EXPECT_EQ(store.refusal("acct", "m1"), (StoredRefusal{MessageRefusal::foreignFile, "gmail-k1.pdf", inbox}));
    EXPECT_EQ(store.refusal("acct", "m2"), (StoredRefusal{MessageRefusal::budget, std::nullopt, std::nullopt}));
    // Withdrawing removes the row of this one message; the refusal of m2 is checked again below to
    // show that it survives.
    store.withdrawRefusal("acct", "m1");
    EXPECT_EQ(store.refusal("acct", "m1"), std::nullopt);
    EXPECT_EQ(store.refusal("acct", "m2"), (StoredRefusal{MessageRefusal::budget, std::nullopt, std::nullopt}));
    // The first reason holds only as long as its row exists. After the withdrawal the same message
    // can be refused again, now with the new target and folder.
    store.refuse("acct", "m1", MessageRefusal::foreignFile, "gmail-k2.pdf", folder / "Neu");
    EXPECT_EQ(store.refusal("acct", "m1"),
              (StoredRefusal{MessageRefusal::foreignFile, "gmail-k2.pdf", folder / "Neu"}));
}

TEST_F(ImportStoreTest, RefusalsOfTheVersionWithoutTargetsStayAndNameNone) {
    // As the version before targets left it.
    sql("DROP TABLE refusals; DELETE FROM db_migrations WHERE identifier IN ('mail-intake-v4-refusal-targets', "
        "'mail-intake-v5-refusal-folders');"
        "CREATE TABLE refusals (account TEXT NOT NULL, message TEXT NOT NULL, reason TEXT NOT NULL, "
        "PRIMARY KEY (account, message));"
        "INSERT INTO refusals VALUES ('acct', 'm1', 'foreignFile'), ('acct', 'm2', 'notPDF');");
    // The table made by hand has the three columns of v3, and the v3 record is kept, so only v4
    // and v5 are left to run. Rows from before them have no target or folder to offer and must
    // read back with none.
    MailImportStore reopened(support::FileURL::fromPath(databasePath));
    EXPECT_EQ(reopened.refusal("acct", "m1"), (StoredRefusal{MessageRefusal::foreignFile, std::nullopt, std::nullopt}));
    EXPECT_EQ(reopened.refusal("acct", "m2"), (StoredRefusal{MessageRefusal::notPDF, std::nullopt, std::nullopt}));
}

// The version before folders recorded the target's name alone. The folder
// of such a refusal is the one its attachment's incomplete row names; where
// no such row names the target, the refusal keeps no folder.
TEST_F(ImportStoreTest, RefusalsOfTheVersionWithoutFoldersTakeTheFolderOfTheirIncompleteRow) {
    const GmailAttachmentIdentity refused{"acct", "m1", "1"};
    const GmailAttachmentIdentity completed{"acct", "m3", "1"};
    store.importPDF("%PDF-1.4\nfertig", completed, inboxURL());
    // This folder only appears in the row inserted below, so finding it in a refusal shows that it
    // was taken from that row's path.
    const std::string old = folder / "Alt/Gmail";
    // The four refusals cover the possible sources of a folder: m1 has an incomplete row
    // (completed is left out and defaults to 0), m2 has a target but no row, m3 has a completed
    // row and m4 has no target. The folder column must be dropped first, because the last insert
    // gives four values without naming columns.
    sql("ALTER TABLE refusals DROP COLUMN folder;"
        "DELETE FROM db_migrations WHERE identifier = 'mail-intake-v5-refusal-folders';"
        "INSERT INTO attachments(identity, path, digest, size) VALUES ('" + refused.key() + "', '" + old + "/" +
        fileName(refused) + "', '" + std::string(64, 'c') + "', 12);"
        "INSERT INTO refusals VALUES ('acct', 'm1', 'foreignFile', '" + fileName(refused) + "'), "
        "('acct', 'm2', 'foreignFile', 'gmail-ohne-zeile.pdf'), ('acct', 'm3', 'foreignFile', '" +
        fileName(completed) + "'), ('acct', 'm4', 'notPDF', NULL);");
    MailImportStore reopened(support::FileURL::fromPath(databasePath));
    // The row's path is the old folder, a slash and the file name; without the name, the folder
    // remains.
    EXPECT_EQ(reopened.refusal("acct", "m1"), (StoredRefusal{MessageRefusal::foreignFile, fileName(refused), old}));
    EXPECT_EQ(reopened.refusal("acct", "m2"),
              (StoredRefusal{MessageRefusal::foreignFile, "gmail-ohne-zeile.pdf", std::nullopt}));
    EXPECT_EQ(reopened.refusal("acct", "m3"),
              (StoredRefusal{MessageRefusal::foreignFile, fileName(completed), std::nullopt}))
        << "a completed row is no refused attachment's";
    EXPECT_EQ(reopened.refusal("acct", "m4"), (StoredRefusal{MessageRefusal::notPDF, std::nullopt, std::nullopt}));
    // The migration reads the attachments without adding or removing any: the imported one and the
    // one inserted by hand are still there.
    EXPECT_EQ(sql("SELECT count(*) FROM attachments"), "2\n");
}

TEST_F(ImportStoreTest, AFolderThatCannotHoldTheDatabaseFailsWithTheFileError) {
    // A regular file stands where the database path needs a folder, so the database cannot be
    // created below it.
    support::testing::writeFile(folder / "Datei", "kein Ordner");
    EXPECT_EQ(endOfCall([&] { MailImportStore opened(support::FileURL::fromPath(folder / "Datei/mail-intake.sqlite")); }),
              support::kCocoaErrorDomain);
}

// One activation time in Unix seconds, with the baseline that has to follow from it.
struct BaselineCase {
    const char* name;
    double activationSeconds;
    // The baseline stored and returned; none: invalidResponse.
    std::optional<std::int64_t> baseline;
};

// GoogleTest finds this by the type's namespace and prints the case's name in place of the bytes
// of the struct.
void PrintTo(const BaselineCase& c, std::ostream* out) { *out << c.name; }

class BaselineTest : public ImportStoreTest, public ::testing::WithParamInterface<BaselineCase> {};

TEST_P(BaselineTest, TheFirstActivationFixesTheBaselineAndDropsTheCursor) {
    const BaselineCase& c = GetParam();
    // A cursor is there before the activation, so both ends can be told apart: success must remove
    // it, a refused time must leave it.
    store.saveCursor("alt", "acct");
    std::optional<std::int64_t> baseline;
    const std::string end = endOfCall(
        [&] { baseline = store.baseline("acct", support::Date::fromUnixTime(c.activationSeconds)); });
    // A refused time leaves no trace: no baseline row is written and the old cursor stays, so a
    // later activation can still fix the baseline.
    if (!c.baseline) {
        EXPECT_EQ(end, "invalidResponse");
        EXPECT_EQ(sql("SELECT count(*) FROM baselines"), "0\n");
        EXPECT_EQ(store.cursor("acct"), "alt");
        return;
    }
    ASSERT_EQ(end, "ok");
    EXPECT_EQ(baseline, c.baseline);
    EXPECT_EQ(sql("SELECT account, afterSeconds FROM baselines"), "acct|" + std::to_string(*c.baseline) + "\n");
    // The cursor's row is gone, which differs from a cursor saved as none; that one keeps its row
    // with a null value.
    EXPECT_EQ(sql("SELECT count(*) FROM cursors"), "0\n");

    // Later activations change nothing, and the cursor is left alone.
    store.saveCursor("neu", "acct");
    // The later time is valid and larger, yet the first baseline comes back, because a stored one
    // takes precedence over the time passed in.
    EXPECT_EQ(store.baseline("acct", support::Date::fromUnixTime(1'800'000'000)), c.baseline);
    EXPECT_EQ(store.cursor("acct"), "neu");
    // Another account has its own.
    EXPECT_EQ(store.baseline("other", support::Date::fromUnixTime(5)), 5);
}

// Fractions are dropped, so 1,700,000,000.9 gives 1,700,000,000 and 0.5 gives 0. The time -0.5 is
// refused although dropping its fraction would give 0. Two to the 63rd is exact as a double but
// one more than the largest 64-bit signed integer, so it has to be caught before a conversion,
// which would be undefined.
INSTANTIATE_TEST_SUITE_P(
    Activations, BaselineTest,
    ::testing::Values(BaselineCase{"fraction", 1'700'000'000.9, 1'700'000'000}, BaselineCase{"half", 0.5, 0},
                      BaselineCase{"before1970", -0.5, std::nullopt},
                      BaselineCase{"nan", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                      BaselineCase{"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
                      BaselineCase{"twoToThe63", 9'223'372'036'854'775'808.0, std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ImportStoreTest, ACursorOfNoneIsStoredAsNull) {
    // An account without a row and an account with a null value both read as none. Only the SQL
    // query below can tell them apart, and it shows that the row stays.
    EXPECT_EQ(store.cursor("acct"), std::nullopt);
    store.saveCursor("seite-2", "acct");
    EXPECT_EQ(store.cursor("acct"), "seite-2");
    store.saveCursor(std::nullopt, "acct");
    EXPECT_EQ(sql("SELECT account, value IS NULL FROM cursors"), "acct|1\n");
    EXPECT_EQ(store.cursor("acct"), std::nullopt);
}

}  // namespace
}  // namespace mail_intake
