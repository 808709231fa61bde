// Reading the item list again after changes: a store that kept the items
// it decoded before lists exactly what a store opened fresh on the same
// file lists, whatever changed in between and whoever changed it; the list
// it shares is the earlier one only when nothing changed.
#include <functional>

#include "library_fixture.hpp"
#include "support/json.hpp"

namespace document_library::testing {
namespace {

using support::FileURL;
using support::UUID;

LibraryItem makeItem(const std::string& path, std::string reason) {
    return LibraryItem(UUID::random(), std::nullopt, FileURL::fromPath(path), "1:2:3:4", std::nullopt, "a.pdf",
                       std::nullopt, std::move(reason), LibraryItemState::review);
}

// Of the store's copies or of a list it shares.
template <typename Items>
std::vector<std::string> encoded(const Items& items) {
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(support::encodeJson(item.toJson()));
    return texts;
}

TEST_F(LibraryTest, ARepeatedItemReadListsWhatAFreshStoreReads) {
    auto changed = makeItem("/in/b.pdf", "erste Fassung");
    for (const auto& item : {makeItem("/in/a.pdf", "a"), changed, makeItem("/in/c.pdf", "c")}) store().saveItem(item);

    struct Step {
        const char* name;
        std::function<void()> change;
        bool listChanges;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, false},
        {"one item saved with a new reason",
         [&] {
             changed.reason = "zweite Fassung, länger";
             store().saveItem(changed);
         },
         true},
        // The same number of bytes, written by another program: only the
        // bytes themselves tell the rows apart.
        {"one payload changed in place, same length",
         [&] {
             sql("UPDATE library_items SET payload = CAST(replace(CAST(payload AS TEXT), "
                 "'\"proposedName\":\"a.pdf\"', '\"proposedName\":\"z.pdf\"') AS BLOB) WHERE source_path = '/in/c.pdf'");
         },
         true},
        {"one item removed", [&] { sql("DELETE FROM library_items WHERE source_path = '/in/a.pdf'"); }, true},
        {"one item added", [&] { store().saveItem(makeItem("/in/0.pdf", "neu")); }, true},
        {"every payload rewritten with the same bytes", [&] { sql("UPDATE library_items SET payload = payload"); },
         false},
        // The rows come back in another order: no item may be taken for
        // its neighbour's.
        {"one item moved to the end of the order",
         [&] {
             changed.sourceURL = FileURL::fromPath("/in/y.pdf");
             store().saveItem(changed);
         },
         true},
        // Each version read leaves its bytes behind until the cache drops
        // them: the versions outweigh the rows still there several times.
        {"a long reason rewritten again and again",
         [&] {
             for (char letter = 'a'; letter < 'g'; ++letter) {
                 changed.reason = std::string(std::size_t{600} << 10, letter);
                 store().saveItem(changed);
                 EXPECT_EQ(encoded(store().items()), encoded(DocumentLibraryStore(databaseURL()).items()));
             }
             changed.reason = "kurz";
             store().saveItem(changed);
         },
         true},
        {"a read failed on a bad row, then the row was mended",
         [&] {
             sql("UPDATE library_items SET payload = CAST('{' || CAST(payload AS TEXT) AS BLOB) "
                 "WHERE source_path = '/in/c.pdf'");
             EXPECT_THROW(store().items(), support::DecodingError);
             sql("UPDATE library_items SET payload = CAST(substr(CAST(payload AS TEXT), 2) AS BLOB) "
                 "WHERE source_path = '/in/c.pdf'");
         },
         false},
    };

    // The shared list is handed out again only when no row changed, and a
    // list once handed out never changes under its holder. A new list
    // shares each unchanged item with the list before it, and never a
    // changed one: a shared item must not hide a change.
    auto beforeList = store().sharedItems();
    std::vector<std::string> before = encoded(*beforeList);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const auto list = store().sharedItems();
        const std::vector<std::string> kept = encoded(*list);
        const std::vector<std::string> fresh = encoded(DocumentLibraryStore(databaseURL()).items());
        EXPECT_EQ(kept, fresh);
        EXPECT_EQ(encoded(store().items()), fresh);
        EXPECT_EQ(kept != before, step.listChanges);
        EXPECT_EQ(list == beforeList, !step.listChanges);
        EXPECT_EQ(encoded(*beforeList), before);
        for (std::size_t index = 0; index < list->size(); ++index)
            for (std::size_t earlier = 0; earlier < beforeList->size(); ++earlier) {
                if ((*beforeList)[earlier].id != (*list)[index].id) continue;
                const bool unchanged = before[earlier] == kept[index];
                EXPECT_EQ(list->shared(index) == beforeList->shared(earlier), unchanged) << kept[index];
            }
        before = kept;
        beforeList = list;
    }
    ASSERT_EQ(before.size(), 3u);
    EXPECT_NE(before[0].find("\"reason\":\"neu\""), std::string::npos);  // in source-path order
    EXPECT_NE(before[1].find("\"proposedName\":\"z.pdf\""), std::string::npos);
    EXPECT_NE(before[2].find("/in/y.pdf"), std::string::npos);
}

}  // namespace
}  // namespace document_library::testing
