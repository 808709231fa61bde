// The welcome screen as a pure function of its four fields: which variant
// it shows, what each button calls, and how its folder tiles flow.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "inbox_window_fixture.hpp"
#include "support/file_url.hpp"
#include "ui/inbox/inbox_welcome_view.hpp"

namespace vaderuzuze {
namespace {

using support::FileURL;

// Checks the welcome screen on its own and then inside the window. The standalone tests build it
// through a helper whose callbacks record into a shared struct, so one press of a button shows up
// as one counted or listed call. The window tests use the fixture's real window and read its fake
// panels and current category instead. In both, widgets are found by object name, so renaming an
// object in the view breaks these lookups.
struct Calls {
    int addPDFs = 0;
    std::vector<std::optional<FileURL>> addInbox;
    int manageRoots = 0;
};

// The callbacks hold a reference to the passed struct, so it has to outlive the screen. The tests
// declare the struct first, which makes the screen go away before it.
std::unique_ptr<ui::InboxWelcomeView> welcome(bool hasRoots, Calls& calls) {
    return std::make_unique<ui::InboxWelcomeView>(
        hasRoots, [&calls] { ++calls.addPDFs; },
        [&calls](std::optional<FileURL> folder) { calls.addInbox.push_back(std::move(folder)); },
        [&calls] { ++calls.manageRoots; });
}

// Collects label texts first, then button texts. The search looks at children whether or not they
// are visible, so a text counted as absent must not exist in the tree at all, not merely be
// hidden.
QStringList texts(QWidget& screen) {
    QStringList shown;
    for (auto* label : screen.findChildren<QLabel*>())
        if (!label->text().isEmpty()) shown << label->text();
    for (auto* button : screen.findChildren<QPushButton*>())
        if (!button->text().isEmpty()) shown << button->text();
    return shown;
}

// Tiles come back in child order, and the tests rely on that order when they compare recorded
// folders and index titles.
QList<QPushButton*> tiles(QWidget& screen) {
    return screen.findChildren<QPushButton*>(QStringLiteral("folderTile"));
}

// Builds the expected folder from the current user's home at run time, so the comparison holds on
// whichever machine runs the test.
FileURL home(const char* below) {
    return FileURL::fromPath(QDir::homePath().toStdString(), true).appendingPathComponent(below, true);
}

TEST(InboxWelcomeView, ShowsTheVariantOfItsFieldsAndCallsOnlyItsActions) {
    struct Case {
        bool hasRoots;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
        int tiles;
    };
    // The first entry is the screen without roots and its three tiles, the second the screen with
    // roots and no tile. Each variant lists headings of the other as absent, so a screen that
    // showed both at once would fail.
    const std::vector<Case> cases{
        {false,
         {"WILLKOMMEN BEI VADERUZUZE", "Deine PDFs. Gut abgelegt.", "Mit ein paar PDFs ausprobieren",
          "Oder PDFs aus dem Dateimanager hierher ziehen", "Das Hinzufügen verändert deine Originale nicht.",
          "Oder gleich einen Eingangsordner einrichten", "Downloads", "NAS-Sync", "Anderer Ordner",
          "So geht es danach weiter", "Vorschlag prüfen", "Ablage freigeben", "Wiederholungen vereinfachen"},
         {"DEIN EINGANG", "Eingangsordner verwalten", "Du kannst auch jetzt PDFs hinzufügen"},
         3},
        {true,
         {"DEIN EINGANG", "Gerade nichts zu prüfen.", "Du kannst auch jetzt PDFs hinzufügen",
          "Eingangsordner verwalten", "So geht es danach weiter"},
         {"WILLKOMMEN BEI VADERUZUZE", "Mit ein paar PDFs ausprobieren", "Oder gleich einen Eingangsordner einrichten"},
         0},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps the counts of one variant out of the next.
        Calls calls;
        auto screen = welcome(c.hasRoots, calls);
        const QStringList shown = texts(*screen);
        // The list is searched for whole entries, so each text must match a label or button
        // exactly, not as part of a longer one.
        for (const char* text : c.shown) EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
        for (const char* text : c.absent) EXPECT_FALSE(shown.contains(QString::fromUtf8(text))) << text;
        // This has to stop the test on a mismatch, because the loop at the end indexes three
        // tiles.
        ASSERT_EQ(tiles(*screen).size(), c.tiles);

        auto* choose = screen->findChild<QPushButton*>(QStringLiteral("choosePDFs"));
        ASSERT_NE(choose, nullptr);
        EXPECT_EQ(choose->text(), QStringLiteral("PDFs auswählen…"));
        choose->click();
        EXPECT_EQ(calls.addPDFs, 1);
        // The button may be missing here. In the variant with roots a missing button leaves the
        // count at 0 and fails the next check, which expects 1; in the other variant 0 is the
        // right result.
        if (auto* manage = screen->findChild<QPushButton*>(QStringLiteral("manageRoots"))) manage->click();
        EXPECT_EQ(calls.manageRoots, c.hasRoots ? 1 : 0);

        for (QPushButton* tile : tiles(*screen)) tile->click();
        // Without tiles there are no recorded folders or titles to compare, so the variant with
        // roots ends here.
        if (c.tiles == 0) continue;
        // The recorded order mirrors the click order, which ties each tile to its folder. The last
        // tile passes no folder at all, which is why the entries are optional.
        EXPECT_EQ(calls.addInbox, (std::vector<std::optional<FileURL>>{
                                      home("Downloads"), home("My Drive/Backup/GDrive/NAS-sync"), std::nullopt}));
        const QStringList titles{"Downloads", "NAS-Sync", "Anderer Ordner"};
        for (int index = 0; index < 3; ++index) {
            EXPECT_EQ(tiles(*screen)[index]->toolTip(), titles[index] + " im Ordnerdialog auswählen und bestätigen");
            EXPECT_EQ(tiles(*screen)[index]->accessibleName(), titles[index] + " als Eingangsordner auswählen");
        }
    }
}

TEST(InboxWelcomeView, TheFolderTilesFlowIntoAsManyColumnsAsFit) {
    Calls calls;
    auto screen = welcome(false, calls);
    auto* grid = screen->findChild<ui::AdaptiveGrid*>(QStringLiteral("folderTiles"));
    ASSERT_NE(grid, nullptr);
    // At 820 the three tiles share one row. At 300 not even two fit side by side, since two tiles
    // of at least 190 need 380, so they stack into three rows.
    for (const auto& [width, rows] : std::vector<std::pair<int, int>>{{820, 1}, {300, 3}}) {
        screen->resize(width, 1400);
        screen->show();
        // Layout happens while events are processed, so the geometry below is read only after this
        // call.
        QCoreApplication::processEvents();
        // Tiles in one row share the same top edge, so the number of distinct tops is the number
        // of rows. Three tiles at one height give 1, three at different heights give 3.
        QList<int> tops;
        for (QPushButton* tile : tiles(*screen)) {
            EXPECT_GE(tile->width(), 190) << width;
            EXPECT_GE(tile->height(), 66) << width;
            if (!tops.contains(tile->y())) tops << tile->y();
        }
        EXPECT_EQ(tops.size(), rows) << "at " << width;
    }
    // The last width in the loop was 300, so the wide size is set again before the grid itself is
    // measured.
    screen->resize(820, 1400);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->width(), 804);
    // The column count follows from the width and not from the number of tiles: four columns of
    // 190 take 760 of the 804 pixels, while five would need 950. The three tiles therefore leave
    // one column empty.
    EXPECT_EQ(grid->columns(), 4);
}

class InboxWindowLayoutTest : public testing::InboxWindowTest {};

// The window shows the welcome screen for an empty inbox and hands it its
// own choosers: an inbox folder counts even when switched off, an archive
// folder does not.
TEST_F(InboxWindowLayoutTest, TheEmptyInboxShowsTheWelcomeScreenWiredToTheWindow) {
    // Looks the screen up anew on each call and treats a hidden one as missing, because the child
    // search also finds hidden widgets. Callers get a null pointer whenever the window shows
    // something else.
    auto shownWelcome = [this] {
        auto* screen = window.findChild<ui::InboxWelcomeView*>(QStringLiteral("welcome"));
        return screen && screen->isVisibleTo(&window) ? screen : nullptr;
    };
    window.show();
    watch("Archiv", LibraryRootRole::archive);
    ASSERT_NE(shownWelcome(), nullptr);
    EXPECT_EQ(shownWelcome()->findChildren<QPushButton*>(QStringLiteral("folderTile")).size(), 3);
    // The first tile is the one for Downloads, so the panel must open there.
    shownWelcome()->findChildren<QPushButton*>(QStringLiteral("folderTile")).at(0)->click();
    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].startingFolder, home("Downloads"));
    EXPECT_EQ(window.category(), QStringLiteral("inbox")) << "a cancelled panel changes nothing";

    watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.enabled = false; });
    ASSERT_NE(shownWelcome(), nullptr);
    // This button belongs to the variant with roots, so finding it shows that the switched-off
    // inbox was counted.
    EXPECT_NE(shownWelcome()->findChild<QPushButton*>(QStringLiteral("manageRoots")), nullptr);
    shownWelcome()->findChild<QPushButton*>(QStringLiteral("choosePDFs"))->click();
    // PDFs are chosen through a different panel than folders, so the two records are checked
    // separately.
    EXPECT_EQ(pdfPanel.opened().size(), 1u);
    shownWelcome()->findChild<QPushButton*>(QStringLiteral("manageRoots"))->click();
    EXPECT_EQ(window.category(), QStringLiteral("roots"));
    EXPECT_EQ(shownWelcome(), nullptr);

    // Busy: the whole welcome screen is inert.
    window.setCategory(QStringLiteral("inbox"));
    // The coordinator counts as busy for as long as this object lives. Holding it in an optional
    // lets the test end the operation with a reset and watch the screen become usable again.
    std::optional<OperationSequence> operation(std::in_place, coordinator);
    EXPECT_FALSE(shownWelcome()->isEnabled());
    operation.reset();
    EXPECT_TRUE(shownWelcome()->isEnabled());
}

TEST_F(InboxWindowLayoutTest, TheSidebarStartsAt220NeverNarrowerThan190AndWidensByDragging) {
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
    auto* columns = window.findChild<QSplitter*>(QStringLiteral("columns"));
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->sizes()[0], 220);
    // Handle 0 of a splitter is hidden, so the divider between the first two columns is handle 1.
    QSplitterHandle* handle = columns->handle(1);
    // Takes the wanted sidebar width and turns it into a distance from the present one. From 220
    // to 400 the pointer moves 180 to the right, and from 400 to 100 it moves 300 to the left.
    auto drag = [&](int to) {
        const QPoint start = handle->rect().center();
        const QPoint end(start.x() + to - columns->sizes()[0], start.y());
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // The move has to report the left button as held, because a splitter handle ignores moves
        // without it.
        QMouseEvent move(QEvent::MouseMove, QPointF(end), QPointF(handle->mapToGlobal(end)), Qt::LeftButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, end);
    };
    drag(400);
    EXPECT_EQ(columns->sizes()[0], 400);
    drag(100);
    // The drag asked for 100, but the sidebar stops at its minimum of 190 and does not collapse to
    // 0.
    EXPECT_EQ(columns->sizes()[0], 190);
}

}  // namespace
}  // namespace vaderuzuze
