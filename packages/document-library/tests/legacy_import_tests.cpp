// The one-time import of the older JSON rename journal when the library is
// opened.
#include <sys/stat.h>

#include <gmock/gmock.h>

#include "file_renaming/coding.hpp"
#include "journal_fixtures.hpp"
#include "library_fixture.hpp"

namespace document_library::testing {
namespace {

using file_renaming::RenameJournalEntry;

class LegacyImportTest : public LibraryTest {
protected:
    std::string legacyPath() const { return folder_ / "Vaderuzuze/rename-journal.json"; }
    // The earlier store is closed before the new one opens the same database. If the constructor
    // throws, store_ stays empty, and a later store() would open the library without a legacy URL.
    void open() {
        closeStore();
        store_ = std::make_unique<DocumentLibraryStore>(databaseURL(), support::FileURL::fromPath(legacyPath()));
    }
    // The result of mkdir is ignored because the folder is already there when a test writes the
    // file a second time.
    void writeLegacy(const std::string& text) {
        ::mkdir((folder_ / "Vaderuzuze").c_str(), 0700);
        support::testing::writeFile(legacyPath(), text);
    }
    // Gives an empty string while the key has no row, which is how the tests see that no import
    // was completed.
    std::string marker() { return sql("SELECT value FROM document_library_metadata WHERE key = 'legacy-journal-import-v1'"); }
    // Ordered by rowid rather than by id, as the ids are random and would hide the order of
    // insertion.
    std::string rows() { return sql("SELECT id, state FROM rename_journal_entries ORDER BY rowid"); }
};

TEST_F(LegacyImportTest, WithoutALegacyURLNothingIsWritten) {
    store();
    EXPECT_EQ(sql("SELECT count(*) FROM document_library_metadata"), "0\n");
}

// A missing file must leave no marker, since the marker would keep the second opening from reading
// the file that has turned up by then.
TEST_F(LegacyImportTest, AMissingFileIsTriedAgainOnTheNextOpening) {
    open();
    EXPECT_EQ(marker(), "");
    auto entry = makeEntry("a");
    writeLegacy(file_renaming::encodeRenameJournal({entry}));
    open();
    EXPECT_EQ(marker(), "complete\n");
    EXPECT_EQ(store().journal().load(), (std::vector<RenameJournalEntry>{entry}));
}

TEST_F(LegacyImportTest, EntriesAreImportedInFileOrderOnceWithTheMarker) {
    struct Case {
        const char* name;
        std::vector<RenameJournalEntry> entries;
    };
    // The names c, a, b are out of order, so sorting by path would be noticed; the middle entry
    // has no operation ID and must come back without one.
    const Case cases[] = {
        {"empty array", {}},
        {"three entries", {makeEntry("c"), makeEntry("a", std::nullopt), makeEntry("b")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The database and the legacy file share this folder. Removing it gives each case a new
        // library, and the store has to let go of the database first.
        closeStore();
        std::filesystem::remove_all(folder_ / "Vaderuzuze");
        writeLegacy(file_renaming::encodeRenameJournal(row.entries));
        const auto legacyBytes = support::testing::readFile(legacyPath());
        open();
        EXPECT_EQ(marker(), "complete\n");
        EXPECT_EQ(store().journal().load(), row.entries);
        EXPECT_EQ(support::testing::readFile(legacyPath()), legacyBytes);  // left as it was

        // Once imported, the file is never read again, whatever it holds.
        const auto imported = rows();
        // A second read would show either way: this valid entry would add a row, and the broken
        // text further down would make open() throw.
        writeLegacy(file_renaming::encodeRenameJournal({makeEntry("late")}));
        open();
        EXPECT_EQ(rows(), imported);
        writeLegacy("not json");
        open();
        EXPECT_EQ(rows(), imported);
    }
}

TEST_F(LegacyImportTest, ABadFileFailsEveryOpeningAndWritesNothing) {
    auto entry = makeEntry("a");
    auto valid = support::decodeJson(file_renaming::encodeRenameJournal({entry, makeEntry("b")}));
    auto badState = valid;
    badState[1]["state"] = "Completed";
    auto duplicate = valid;
    // The repeated id decodes well and is refused by SQLite, hence the other domain in its row.
    duplicate[1]["id"] = entry.id.text();
    struct Case {
        const char* name;
        std::string text;
        const char* domain;
    };
    const Case cases[] = {
        {"not JSON", "[{\"id\":", support::kCocoaErrorDomain.data()},
        {"not an array", "{}", support::kCocoaErrorDomain.data()},
        {"state of no journal", support::encodeJson(badState), support::kCocoaErrorDomain.data()},
        {"duplicate ids", support::encodeJson(duplicate), support::kSQLiteDomain.data()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        writeLegacy(row.text);
        // The second opening shows that the first failure left nothing behind that would let the
        // library open without the import.
        for (int opening = 0; opening < 2; ++opening) {
            auto error = errorOf([&] { open(); });
            EXPECT_EQ(error.domain(), row.domain);
        }
        EXPECT_EQ(marker(), "");
        EXPECT_EQ(rows(), "");
    }
}

TEST_F(LegacyImportTest, AnUnreadableLegacyPathFailsTheOpening) {
    ::mkdir((folder_ / "Vaderuzuze").c_str(), 0700);
    ::mkdir(legacyPath().c_str(), 0700);  // a folder where the file should be
    // A missing file lets the opening succeed; a path that exists but cannot be read as a file has
    // to throw.
    auto error = errorOf([&] { open(); });
    EXPECT_EQ(error.domain(), support::kCocoaErrorDomain);
    EXPECT_NE(error.code(), 260);
    EXPECT_EQ(marker(), "");
}

}  // namespace
}  // namespace document_library::testing
