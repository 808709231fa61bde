// Watched folders and items in the store: normalization, the merge rules,
// uniqueness of source paths and detaching items from a removed folder.
#include <gmock/gmock.h>

#include "document_library/document_library_store_error.hpp"
#include "library_fixture.hpp"
#include "support/json.hpp"

namespace document_library::testing {
namespace {

using support::Date;
using support::FileURL;
using support::UUID;
using ::testing::HasSubstr;
using ::testing::Not;

// The second argument of fromPath marks the path as a directory. The role, enabled and
// allows_mutations columns checked below come from the fixed values here.
LibraryRoot makeRoot(const std::string& path) {
    return LibraryRoot(UUID::random(), FileURL::fromPath(path, true), LibraryRootRole::inbox, true, false);
}

// Without a root id the item passes the foreign key on its own, so a test needs to save a root
// only when it names one.
LibraryItem makeItem(const std::string& path, std::optional<UUID> rootID = std::nullopt,
                     std::string stamp = "1:2:3:4") {
    return LibraryItem(UUID::random(), rootID, FileURL::fromPath(path), std::move(stamp), std::nullopt, "a.pdf",
                       std::nullopt, "", LibraryItemState::review);
}

TEST_F(LibraryTest, SavedRootIsStoredStandardizedAndASecondRootForThePathIsRefused) {
    auto root = makeRoot("/data/a/b/../c/");
    root.url = FileURL::fromPath("/data/a/b/../c/", true);  // assignment keeps it unstandardized
    root.excludedPaths = {FileURL::fromPath("/data/a/c/./x/", true)};
    store().saveRoot(root);
    // The path column has no trailing slash, while the URL in the payload keeps it as the mark of
    // a directory.
    EXPECT_EQ(sql("SELECT path, role, enabled, allows_mutations FROM library_roots"), "/data/a/c|inbox|1|0\n");
    EXPECT_THAT(sql("SELECT CAST(payload AS TEXT) FROM library_roots"),
                HasSubstr(R"("url":"file:///data/a/c/","role":"inbox","enabled":true,"allowsMutations":false,)"
                          R"("excludedPaths":["file:///data/a/c/x/"])"));

    // This root has a new id, so only the standardized path can clash. The SQLite error comes
    // through as it is, whereas a clash of item paths is reported as a DocumentLibraryStoreError.
    auto error = errorOf([&] { store().saveRoot(makeRoot("/data/a/c/")); });
    EXPECT_EQ(error.domain(), support::kSQLiteDomain);
    EXPECT_EQ(error.code(), kSQLiteConstraintUnique);
    ASSERT_EQ(store().roots().size(), 1u);
    // The root in memory still holds the unstandardized URLs. Passing it through JSON standardizes
    // them, which makes it comparable with the stored one.
    EXPECT_EQ(store().roots()[0], LibraryRoot::fromJson(root.toJson()));
}

// The link between item and root is held twice, in the root_id column and in the payload, and
// removing the root has to clear both.
TEST_F(LibraryTest, RemovingARootDetachesItsItemsAndKeepsThem) {
    auto root = makeRoot("/in/");
    store().saveRoot(root);
    auto first = makeItem("/in/a.pdf", root.id);
    auto second = makeItem("/in/b.pdf", root.id);
    auto elsewhere = makeItem("/other/c.pdf");
    for (const auto& item : {first, second, elsewhere}) store().saveItem(item);
    // Re-saving the root is an update in place: its items keep their folder.
    store().saveRoot(root);
    EXPECT_EQ(sql("SELECT count(*) FROM library_items WHERE root_id IS NOT NULL"), "2\n");

    store().removeRoot(root.id);
    store().removeRoot(UUID::random());  // no such root: no error
    EXPECT_EQ(sql("SELECT count(*) FROM library_roots"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM library_items WHERE root_id IS NULL"), "3\n");
    // Items are decoded from the payload, so a rootID left there would bring back a folder that no
    // longer exists, even with the column set to NULL.
    EXPECT_THAT(sql("SELECT CAST(payload AS TEXT) FROM library_items"), Not(HasSubstr("rootID")));
    auto items = store().items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].sourceURL.path(), "/in/a.pdf");
    EXPECT_FALSE(items[0].rootID);
}

// The two flags name three outcomes: the first values are kept, the second ones are taken, or,
// when both are false, neither.
struct MergeCase {
    const char* name;
    std::string secondStamp;
    bool secondCarriesValues;
    // Expected after the second save.
    bool keepsFirstValues;
};

// The stamp stands for the version of the file. Under an equal stamp, a field absent from the new
// item is filled from the stored one; a value that is present wins over the stored one; a changed
// stamp carries nothing over.
TEST_F(LibraryTest, SavingAnItemMergesWhatTheSameFileVersionAlreadyLearned) {
    const MergeCase cases[] = {
        {"same stamp, fields absent", "1:2:3:4", false, true},
        {"changed stamp, fields absent", "1:2:3:5", false, false},
        {"same stamp, fields present", "1:2:3:4", true, false},
    };
    const Date firstSeen{700000000};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Items of earlier rounds stay in the store, so each case needs a path of its own.
        auto item = makeItem(std::string("/in/") + row.name + ".pdf");
        item.firstSeenAt = firstSeen;
        item.presentAtObservationStart = true;
        item.automaticFilingSuppressedStamp = "1:2:3:0";
        store().saveItem(item);

        auto again = item;
        again.stamp = row.secondStamp;
        again.firstSeenAt.reset();
        again.presentAtObservationStart.reset();
        again.automaticFilingSuppressedStamp.reset();
        if (row.secondCarriesValues) {
            again.firstSeenAt = Date{710000000};
            again.presentAtObservationStart = false;
            again.automaticFilingSuppressedStamp = "9:9";
        }
        // The two clock readings enclose the save, because the store itself supplies the current
        // time as firstSeenAt when a changed stamp comes without one.
        const Date beforeSave = Date::now();
        store().saveItem(again);
        const Date afterSave = Date::now();

        // The first entry is only a starting value. In the third round it is the "changed stamp"
        // item, which sorts first by path, so the loop looks for the right one by id.
        LibraryItem stored = store().items()[0];
        for (const auto& candidate : store().items())
            if (candidate.id == item.id) stored = candidate;
        if (row.keepsFirstValues) {
            EXPECT_EQ(stored.firstSeenAt, firstSeen);
            EXPECT_EQ(stored.presentAtObservationStart, true);
            EXPECT_EQ(stored.automaticFilingSuppressedStamp, "1:2:3:0");
        } else if (row.secondCarriesValues) {
            EXPECT_EQ(stored.firstSeenAt, Date{710000000});
            EXPECT_EQ(stored.presentAtObservationStart, false);
            EXPECT_EQ(stored.automaticFilingSuppressedStamp, "9:9");
        } else {
            ASSERT_TRUE(stored.firstSeenAt);
            EXPECT_GE(*stored.firstSeenAt, beforeSave);
            EXPECT_LE(*stored.firstSeenAt, afterSave);
            // Unlike firstSeenAt, these two get no replacement: what was known about the old
            // version says nothing about the new one.
            EXPECT_FALSE(stored.presentAtObservationStart);
            EXPECT_FALSE(stored.automaticFilingSuppressedStamp);
        }
    }
}

// An item counts as undone when its suppression stamp equals its current stamp. The rule is
// applied after the merge, so leaving the suppression stamp out does not get around it.
TEST_F(LibraryTest, AReadyItemWhoseFilingWasUndoneIsStoredInReview) {
    auto item = makeItem("/in/a.pdf");
    item.automaticFilingSuppressedStamp = item.stamp;
    item.state = LibraryItemState::review;
    store().saveItem(item);

    // The application builds a fresh ready item without the suppression
    // stamp; the merge brings it back and the rule applies to the result.
    auto fresh = makeItem("/in/a.pdf");
    // The merge finds the stored item by id, and makeItem gives both the stamp 1:2:3:4, so the
    // suppression stamp is carried over.
    fresh.id = item.id;
    fresh.state = LibraryItemState::ready;
    fresh.reason = "Bereit";
    store().saveItem(fresh);
    EXPECT_EQ(sql("SELECT state FROM library_items"), "review\n");
    // The rule replaces the reason along with the state, so "Bereit" is not what is stored. hex()
    // keeps the comparison in plain ASCII.
    EXPECT_EQ(sql("SELECT hex(json_extract(CAST(payload AS TEXT), '$.reason')) FROM library_items"),
              "41626C6167652072C3BC636B67C3A46E6769672067656D6163687420C2B7206572"
              "6E65757465204672656967616265206572666F726465726C696368\n");

    // A new file version is free to be ready again.
    fresh.stamp = "1:2:3:9";
    // With stamp 1:2:3:9 the stored suppression stamp is not carried over, so the item stays
    // ready.
    store().saveItem(fresh);
    EXPECT_EQ(sql("SELECT state FROM library_items"), "ready\n");
}

TEST_F(LibraryTest, ASecondItemForTheSameSourcePathIsRefusedAndTheFirstStays) {
    auto first = makeItem("/in/Rechnung 1.pdf");
    store().saveItem(first);
    auto before = sql("SELECT id, source_path, hex(payload) FROM library_items");

    // Another id and another spelling, but the path standardizes to that of the first item.
    auto second = makeItem("/in/x/../Rechnung 1.pdf");
    try {
        store().saveItem(second);
        ADD_FAILURE() << "saved a second item for the path";
    } catch (const DocumentLibraryStoreError& error) {
        // The error names the standardized path, not the spelling with ".." that was passed in.
        EXPECT_EQ(error, DocumentLibraryStoreError::sourceURLAlreadyExists(FileURL::fromPath("/in/Rechnung 1.pdf")));
        EXPECT_EQ(error.description(), "A library item already uses /in/Rechnung 1.pdf");
    }
    // Comparing the payload bytes shows that the refused save did not alter the first item either.
    EXPECT_EQ(sql("SELECT id, source_path, hex(payload) FROM library_items"), before);

    first.reason = "again";
    // The item may be saved again under its own path; only a different id there is refused.
    store().saveItem(first);
    EXPECT_EQ(sql("SELECT json_extract(CAST(payload AS TEXT), '$.reason') FROM library_items"), "again\n");
}

TEST_F(LibraryTest, AnItemNamingAnUnknownRootIsRefusedByTheForeignKey) {
    // The root id is made up on the spot and never saved, so the foreign key has nothing to point
    // to.
    auto error = errorOf([&] { store().saveItem(makeItem("/in/a.pdf", UUID::random())); });
    EXPECT_EQ(error.domain(), support::kSQLiteDomain);
    EXPECT_EQ(error.code(), kSQLiteConstraintForeignKey);
    EXPECT_EQ(sql("SELECT count(*) FROM library_items"), "0\n");
}

TEST_F(LibraryTest, StoredItemsAreStandardizedAndOrderedByPath) {
    auto item = makeItem("/in/b.pdf");
    // Assigned after construction, so the ".." is still there when the item reaches the store, and
    // saving has to resolve it.
    item.sourceURL = FileURL::fromPath("/in/sub/../b.pdf");
    item.destinationDirectory = FileURL::fromPath("/arch/./2024/", true);
    store().saveItem(item);
    store().saveItem(makeItem("/in/a.pdf"));
    // Inserted as b, then a, so the list below can start with a only by sorting on the path.
    EXPECT_EQ(sql("SELECT source_path FROM library_items ORDER BY rowid"), "/in/b.pdf\n/in/a.pdf\n");
    auto items = store().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].sourceURL.path(), "/in/a.pdf");
    EXPECT_EQ(items[1].sourceURL.absoluteString(), "file:///in/b.pdf");
    EXPECT_EQ(items[1].destinationDirectory->absoluteString(), "file:///arch/2024/");
}

}  // namespace
}  // namespace document_library::testing
