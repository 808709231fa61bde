// What each category lists, under which title, and what a search leaves of
// it: the window's selections over the coordinator's items, in their order.
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_loop.hpp"
#include "inbox_window_fixture.hpp"
#include "ui/inbox/inbox_item_list.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// Fills a window with seven documents of differing state and root, then switches its category and
// search and compares the lists it answers with. SetUp hands the roots and items over through
// `access` before each test; the scrolling test replaces the items with its own. Expected lists
// are compared as vectors, so a changed order fails as much as a missing document.
class InboxCategoriesTest : public testing::InboxWindowTest {
protected:
    void SetUp() override {
        const LibraryRoot in = testing::makeRoot("/home/nutzer/Rechnungen Eingang", LibraryRootRole::inbox);
        const LibraryRoot old = testing::makeRoot("/home/nutzer/Archiv", LibraryRootRole::archive);
        // A null `root` gives an item that belongs to no watched root, whatever its path.
        // Otherwise the item carries the id of one of the two roots set below, which is how it is
        // tied to the inbox or the archive.
        auto item = [](const std::string& path, LibraryItemState state, const LibraryRoot* root,
                       const std::string& proposed) {
            auto made = testing::makeItem(state, root ? std::optional(root->id) : std::nullopt, std::nullopt, path);
            made.proposedName = proposed;
            return made;
        };
        // Deliberately not in path order: the window keeps the coordinator's.
        access.setRoots({in, old});
        // alt.pdf is ready just like zeta-strom.pdf and differs in its root, so it shows whether a
        // category looks at the root as well as the state. Gebühr.pdf is spelt with u and a
        // combining U+0308, and its proposed name avoids the umlaut, so a search for ü can match
        // by the file name alone.
        access.setItems({
            item("/home/nutzer/Rechnungen Eingang/zeta-strom.pdf", LibraryItemState::ready, &in,
                 "2024-01-02_Stadtwerke.pdf"),
            item("/home/nutzer/Rechnungen Eingang/ALPHA Telekom.PDF", LibraryItemState::review, &in,
                 "2024-02-01 - Telekom.pdf"),
            item("/home/nutzer/Rechnungen Eingang/wartet.pdf", LibraryItemState::waiting, &in, "wartet.pdf"),
            item("/home/nutzer/Rechnungen Eingang/erledigt.pdf", LibraryItemState::completed, &in, "erledigt.pdf"),
            item("/home/nutzer/Rechnungen Eingang/weg.pdf", LibraryItemState::ignored, &in, "weg.pdf"),
            item("/home/nutzer/Archiv/alt.pdf", LibraryItemState::ready, &old, "alt.pdf"),
            item("/home/nutzer/lose/Gebu\u0308hr.pdf", LibraryItemState::review, nullptr, "Gebuehr.pdf"),
        });
    }
};

TEST_F(InboxCategoriesTest, EachCategoryListsItsItemsUnderItsTitle) {
    // Ready and review items, with or without a root, but not the ready alt.pdf from the archive
    // root.
    const std::vector<std::string> inboxItems{"zeta-strom.pdf", "ALPHA Telekom.PDF", "Gebu\u0308hr.pdf"};
    struct Case {
        const char* category;
        const char* title;
        std::vector<std::string> items;
    };
    // Categories such as "history" or "roots" have a title of their own but still answer with the
    // inbox items, and an unknown name like "irgendwas" falls back to the inbox title too.
    // "ignored" lists weg.pdf alone: despite its title, alt.pdf from the archive root is not in
    // it.
    const std::vector<Case> cases{
        {"inbox", "Zu prüfen", inboxItems},
        {"waiting", "Wartet auf Klärung", {"wartet.pdf"}},
        {"completed", "Erledigte Ablagen", {"erledigt.pdf"}},
        {"all", "Deine Dokumente",
         {"zeta-strom.pdf", "ALPHA Telekom.PDF", "wartet.pdf", "erledigt.pdf", "weg.pdf", "alt.pdf",
          "Gebu\u0308hr.pdf"}},
        {"ignored", "Archiv & ignoriert", {"weg.pdf"}},
        {"history", "Ablageverlauf", inboxItems},
        {"archive-review", "Archivhinweise", inboxItems},
        {"copies", "Exakte Kopien", inboxItems},
        {"roots", "Überwachte Ordner", inboxItems},
        {"profiles", "Ablageprofile", inboxItems},
        {"connection", "KI-Verbindung", inboxItems},
        {"Inbox", "Zu prüfen", inboxItems},
        {"irgendwas", "Zu prüfen", inboxItems},
    };
    for (const Case& c : cases) {
        window.setCategory(QString::fromUtf8(c.category));
        EXPECT_EQ(window.title(), QString::fromUtf8(c.title)) << c.category;
        EXPECT_EQ(fileNames(window.categoryItems()), c.items) << c.category;
        // No search is set in this test, so the visible items must equal the whole category.
        EXPECT_EQ(fileNames(window.visible()), c.items) << c.category;
    }
}

// One list serves every category: the next category opens at its top, not
// where the last one was left, its first card half hidden.
TEST_F(InboxCategoriesTest, EachCategoryOpensAtItsTop) {
    // 24 rounds of two states make 48 items: "waiting" and "completed" get 24 each, "all" gets 48,
    // so every category visited is long enough to scroll.
    std::vector<document_library::LibraryItem> many;
    for (int index = 0; index < 24; ++index)
        for (const LibraryItemState state : {LibraryItemState::waiting, LibraryItemState::completed})
            many.push_back(testing::makeItem(state, std::nullopt, std::nullopt,
                                             "/home/nutzer/lose/" + std::to_string(index) + ".pdf"));
    access.setItems(many);
    window.resize(940, 620);
    // Without this, isVisible() below would be false for the list, since a child widget counts as
    // visible only once its window is shown.
    window.show();
    auto* list = window.findChild<ui::InboxItemList*>();
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = list->verticalScrollBar();
    // "all" comes twice so that returning to a category already scrolled down is covered as well.
    for (const char* category : {"all", "waiting", "completed", "all"}) {
        window.setCategory(QString::fromLatin1(category));
        testing::drainPostedEvents();
        ASSERT_TRUE(list->isVisible()) << category;
        // A list that fits the window has its bar at 0 anyway, and the check after this one would
        // then pass without proving anything.
        ASSERT_GT(bar->maximum(), 0) << category << ": the list does not scroll";
        EXPECT_EQ(bar->value(), 0) << category << " opened where the last category was left";
        // Leaves the list at its end, so the next category starts from a position that it has to
        // reset.
        bar->setValue(bar->maximum());
    }
}

TEST_F(InboxCategoriesTest, TheSearchLooksAtFileAndProposedNamesOnly) {
    struct Case {
        const char* search;
        std::vector<std::string> found;
    };
    // Each search starts from the whole category, not from the last result: "Eingang" leaves
    // nothing, yet "Stadtwerke" right after it finds a document. The blank also shows that paths
    // are left out, as zeta-strom.pdf lies in "Rechnungen Eingang" and is not found.
    const std::vector<Case> cases{
        {"ZETA", {"zeta-strom.pdf"}},                       // capitals find lower case
        {"pdf", {"zeta-strom.pdf", "ALPHA Telekom.PDF", "Gebu\u0308hr.pdf"}},  // every file, any case
        {"Eingang", {}},                                    // only in the folder's path
        {"Stadtwerke", {"zeta-strom.pdf"}},                 // only in the proposed name
        {" ", {"ALPHA Telekom.PDF"}},                       // a blank is a search
        {"geb\u00FChr", {"Gebu\u0308hr.pdf"}},              // NFC query, NFD file name
        {"gebuhr", {}},                                     // accents count
    };
    window.setCategory(QStringLiteral("inbox"));
    for (const Case& c : cases) {
        window.setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(fileNames(window.visible()), c.found) << '"' << c.search << '"';
        // The search narrows visible() alone; the category keeps its three items even when nothing
        // matches.
        EXPECT_EQ(window.categoryItems().size(), 3u);
    }
}

}  // namespace
}  // namespace vaderuzuze
