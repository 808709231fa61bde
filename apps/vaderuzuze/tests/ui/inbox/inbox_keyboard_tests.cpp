// The inbox window without a mouse: Tab reaches every control, the arrow
// keys walk the categories, the folder menu and the tiles answer keys, and
// Escape closes a sheet.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "inbox_view_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "support_testing/files.hpp"
#include "ui/inbox/inbox_item_row.hpp"
#include "ui/connections/gmail_source_view.hpp"

namespace vaderuzuze {
namespace {

// Drives the inbox window purely through synthetic key presses and checks where focus, category,
// file panel, desktop and store end up. SetUp must leave the window shown and active, because the
// tests send their keys to whatever widget holds the focus. The tab tests record the focus widget
// press by press and judge the trail afterwards. Tests that open a menu queue the keys for it
// first and press Space second, so the keys arrive while the popup is up.
class InboxKeyboardTest : public testing::InboxWindowTest {
protected:
    void SetUp() override {
        window.resize(1280, 800);
        window.show();
        QApplication::setActiveWindow(&window);
        // A shown window isn't active at once, and focus is only given to widgets of the active
        // window. The fatal assertion stops a test here rather than letting its keys go nowhere.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QListWidget* list() { return window.findChild<QListWidget*>(QStringLiteral("sidebar")); }
};

TEST_F(InboxKeyboardTest, TabReachesTheSidebarTheToolbarAndEveryWelcomeButton) {
    list()->setFocus();
    // A set, so it doesn't matter in which order the controls come or how often the focus passes
    // the same one within the 60 presses.
    QSet<QWidget*> reached;
    for (int press = 0; press < 60; ++press) {
        // The focus is noted before the Tab is sent, so the sidebar, where the walk begins, counts
        // as reached as well.
        reached << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_TRUE(reached.contains(list()));
    for (const char* name : {"addPDFs", "addFolder", "checkNow"})
        EXPECT_TRUE(reached.contains(window.findChild<QToolButton*>(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(reached.contains(window.findChild<QPushButton*>(QStringLiteral("connectMail"))));
    EXPECT_TRUE(reached.contains(window.findChild<QPushButton*>(QStringLiteral("choosePDFs"))));
    const auto tiles = window.findChildren<QPushButton*>(QStringLiteral("folderTile"));
    // With no tiles found the loop below would check nothing and still succeed, so the count is
    // fixed first.
    ASSERT_EQ(tiles.size(), 3);
    for (QPushButton* tile : tiles) EXPECT_TRUE(reached.contains(tile)) << tile->accessibleName().toStdString();
}

TEST_F(InboxKeyboardTest, ArrowKeysWalkTheCategoriesOverTheSectionHeaders) {
    list()->setFocus();
    // One Down per entry: a section header that took the selection would cost a press and shift
    // every category after it.
    const QStringList expected{"waiting", "completed", "history", "all", "archive-review"};
    for (const QString& category : expected) {
        QTest::keyClick(list(), Qt::Key_Down);
        EXPECT_EQ(window.category(), category);
    }
    // From "archive-review" the first Up leads to "all" and the second to "history", so the way
    // back is checked as well as the way down.
    QTest::keyClick(list(), Qt::Key_Up);
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(window.category(), QStringLiteral("history"));
}

TEST_F(InboxKeyboardTest, TheFolderMenuAndTheTilesAnswerKeysAndEscapeClosesASheet) {
    auto* folders = window.findChild<QToolButton*>(QStringLiteral("addFolder"));
    folders->setFocus();
    // Queued before the key press because an open menu can run its own event loop, which would
    // keep the key press from returning. The timer then fires inside that loop. The assertion in
    // the lambda leaves only the lambda; the count of opened panels below catches a menu that
    // never came.
    QTimer::singleShot(0, [] {
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr) << "the menu did not open";
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::keyClick(folders, Qt::Key_Space);
    // Gives the queued lambda its turn in case the key press returned before it ran.
    QCoreApplication::processEvents();
    // The panel keeps a record of each opening, so the menu's is entry 0 and the tile's is entry
    // 1. The size is asserted first because the next line indexes into it.
    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].startingFolder->lastPathComponent(), "Downloads");

    auto* tile = window.findChildren<QPushButton*>(QStringLiteral("folderTile")).at(1);
    tile->setFocus();
    QTest::keyClick(tile, Qt::Key_Space);
    ASSERT_EQ(panel.opened().size(), 2u);
    EXPECT_EQ(panel.opened()[1].startingFolder->lastPathComponent(), "NAS-sync");

    auto* mail = window.findChild<QPushButton*>(QStringLiteral("connectMail"));
    mail->setFocus();
    QTest::keyClick(mail, Qt::Key_Space);
    auto* sheet = window.findChild<ui::GmailSourceView*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    // The key goes to the sheet itself, and the window's own flag is read afterwards: closing the
    // dialog has to reach the state that opened it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(window.showMail());
}

// The item list: from the search field Tab walks each row's controls in
// screen order, the list follows the focus, Enter fires nothing and the
// row's menu is used by keys.
TEST_F(InboxKeyboardTest, TabWalksFromTheSearchThroughEveryRowAndTheListFollows) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    std::vector<LibraryItem> items;
    // Numbers start at 10 so that all have two digits: scan10 to scan21 sort by name in the order
    // they are stored, and "scan2" matches just scan20 and scan21.
    for (int index = 0; index < 12; ++index)
        items.push_back(storeItem("scan" + std::to_string(10 + index) + ".pdf",
                                  document_library::LibraryItemState::waiting, inbox));
    reload();
    window.setCategory(QStringLiteral("waiting"));
    QCoreApplication::processEvents();
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("search"));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("scan2"));
    EXPECT_EQ(window.search(), QStringLiteral("scan2")) << "typing filters at once";
    EXPECT_EQ(ui::InboxViewTesting(window).pane().list().cells().size(), 2u);
    // Clearing the search brings ten rows back before the two that stayed.
    search->clear();
    window.setSearch(QString());
    // Lets the list finish its pending work before the walk, which relies on all twelve rows.
    QCoreApplication::processEvents();

    ui::InboxViewTesting view(window);
    std::vector<QString> walked;
    std::vector<QWidget*> rows;
    search->setFocus();
    // Three controls in each of twelve rows make 36 presses. The first Tab leaves the search
    // field, so index 0 is already the first row's first control.
    for (int press = 0; press < 3 * 12; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        walked.push_back(focus->objectName());
        // Climbs from the control to the row that holds it. Outside a row the climb ends at null,
        // which then fails the comparison with the expected row.
        QWidget* row = focus->parentWidget();
        while (row && !qobject_cast<ui::InboxItemRow*>(row)) row = row->parentWidget();
        rows.push_back(row);
        // The focused control is in view.
        auto* list = &view.pane().list();
        // Fatal because mapTo below needs the viewport to be an ancestor of the control.
        ASSERT_TRUE(list->viewport()->isAncestorOf(focus))
            << press << ": " << focus->metaObject()->className() << " " << focus->objectName().toStdString();
        // The control's whole rectangle in viewport coordinates, so one that is scrolled halfway
        // out of view fails too.
        const QRect shown(focus->mapTo(list->viewport(), QPoint(0, 0)), focus->size());
        EXPECT_TRUE(list->viewport()->rect().contains(shown)) << press;
    }
    for (std::size_t index = 0; index < walked.size(); ++index) {
        // Index 4, for example, gives 4 % 3 = 1, "retry", and 4 / 3 = 1, the row of scan11.pdf.
        EXPECT_EQ(walked[index], (std::vector<QString>{"openPDF", "retry", "moreActions"})[index % 3]) << index;
        EXPECT_EQ(rows[index], view.row(items[index / 3].id)) << index;
    }

    // Enter on a button fires nothing; Space does. The file is there to
    // open: a file that is gone never reaches the desktop.
    support::testing::writeFile(items[0].sourceURL.path(), "%PDF-1.4");
    QWidget* first = view.row(items[0].id);
    auto* open = first->findChild<QPushButton*>(QStringLiteral("openPDF"));
    open->setFocus();
    // Return and the keypad's Enter are different keys in Qt, so both are tried.
    QTest::keyClick(open, Qt::Key_Return);
    QTest::keyClick(open, Qt::Key_Enter);
    EXPECT_TRUE(desktop->opened.empty());
    QTest::keyClick(open, Qt::Key_Space);
    EXPECT_EQ(desktop->opened.size(), 1u);

    // The menu: opened by Space, its last entry chosen with the arrows.
    auto* more = first->findChild<QToolButton*>(QStringLiteral("moreActions"));
    more->setFocus();
    // Set up ahead of the Space press for the same reason as in the folder menu test.
    QTimer::singleShot(0, [] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr) << "the menu did not open";
        const QAction* last = popup->actions().back();
        // Steps until the last entry is active instead of counting entries, so the test doesn't
        // depend on how many there are. The limit of six ends the loop if the entry is never
        // reached.
        for (int step = 0; step < 6 && popup->activeAction() != last; ++step) QTest::keyClick(popup, Qt::Key_Down);
        ASSERT_EQ(popup->activeAction(), last);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::keyClick(more, Qt::Key_Space);
    // The chosen action has to be finished before the store is read.
    finishOperations();
    for (const auto& stored : library.store->items())
        if (stored.id == items[0].id) {
            // Found by id, the first item must have gone from waiting to ignored, which shows that
            // the last entry really ran.
            EXPECT_EQ(stored.state, document_library::LibraryItemState::ignored);
        }
}

}  // namespace
}  // namespace vaderuzuze
