// The inbox window without a mouse: Tab reaches every control, the arrow
// keys walk the categories, the folder menu and the tiles answer keys, and
// Escape closes a sheet.
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "inbox_window_fixture.hpp"
#include "ui/gmail_source_view.hpp"

namespace vaderuzuze {
namespace {

// Drives the inbox window by synthesized key presses and checks what each walk leaves behind: the
// widgets that took focus, the window's category, the folder panels that were opened, and the mail
// flag. The fixture shows and activates the window before a test body runs, because the tests rely
// on real keyboard focus. A test then gives one control the focus, sends keys to it and reads the
// result from the window or from the scripted folder panel. No test here stores an item.
class InboxKeyboardTest : public testing::InboxWindowTest {
protected:
    void SetUp() override {
        window.resize(1280, 800);
        window.show();
        QApplication::setActiveWindow(&window);
        // Without an active window QApplication::focusWidget() is null and the key presses would
        // have no target. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QListWidget* list() { return window.findChild<QListWidget*>(QStringLiteral("sidebar")); }
};

TEST_F(InboxKeyboardTest, TabReachesTheSidebarTheToolbarAndEveryWelcomeButton) {
    list()->setFocus();
    QSet<QWidget*> reached;
    // Sixty is an upper bound, not the number of controls. The focus chain is a ring, so extra
    // presses revisit widgets and the set absorbs them; a control more than 59 steps after the
    // sidebar would be missed.
    for (int press = 0; press < 60; ++press) {
        reached << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_TRUE(reached.contains(list()));
    for (const char* name : {"addPDFs", "addFolder", "checkNow"})
        EXPECT_TRUE(reached.contains(window.findChild<QToolButton*>(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(reached.contains(window.findChild<QPushButton*>(QStringLiteral("connectMail"))));
    EXPECT_TRUE(reached.contains(window.findChild<QPushButton*>(QStringLiteral("choosePDFs"))));
    const auto tiles = window.findChildren<QPushButton*>(QStringLiteral("folderTile"));
    // The tiles share one object name. The fixed count keeps the loop below from passing over an
    // empty list.
    ASSERT_EQ(tiles.size(), 3);
    for (QPushButton* tile : tiles) EXPECT_TRUE(reached.contains(tile)) << tile->accessibleName().toStdString();
}

TEST_F(InboxKeyboardTest, ArrowKeysWalkTheCategoriesOverTheSectionHeaders) {
    list()->setFocus();
    const QStringList expected{"waiting", "completed", "history", "all", "archive-review"};
    for (const QString& category : expected) {
        // One press must move exactly one category on, so a header that could be selected would
        // leave the category unchanged and fail the step.
        QTest::keyClick(list(), Qt::Key_Down);
        EXPECT_EQ(window.category(), category);
    }
    // From "archive-review" the first Up reaches "all" and the second "history".
    QTest::keyClick(list(), Qt::Key_Up);
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(window.category(), QStringLiteral("history"));
}

TEST_F(InboxKeyboardTest, TheFolderMenuAndTheTilesAnswerKeysAndEscapeClosesASheet) {
    auto* folders = window.findChild<QToolButton*>(QStringLiteral("addFolder"));
    folders->setFocus();
    // Queued before Space is sent: an open tool button menu holds up the key click until it
    // closes, so keys sent after that call would come too late.
    QTimer::singleShot(0, [] {
        QWidget* popup = QApplication::activePopupWidget();
        // A fatal failure here leaves only the lambda. The test itself then stops at the count of
        // opened panels.
        ASSERT_NE(popup, nullptr) << "the menu did not open";
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::keyClick(folders, Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].startingFolder->lastPathComponent(), "Downloads");

    auto* tile = window.findChildren<QPushButton*>(QStringLiteral("folderTile")).at(1);
    tile->setFocus();
    QTest::keyClick(tile, Qt::Key_Space);
    // The record of openings grows through the test: the menu's stays at index 0, the tile's
    // follows at index 1.
    ASSERT_EQ(panel.opened().size(), 2u);
    EXPECT_EQ(panel.opened()[1].startingFolder->lastPathComponent(), "NAS-sync");

    auto* mail = window.findChild<QPushButton*>(QStringLiteral("connectMail"));
    mail->setFocus();
    QTest::keyClick(mail, Qt::Key_Space);
    auto* sheet = window.findChild<ui::GmailSourceView*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(window.showMail());
}

}  // namespace
}  // namespace vaderuzuze
