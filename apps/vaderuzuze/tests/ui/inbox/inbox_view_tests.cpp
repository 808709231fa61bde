// The main window's part in watching folders: it hosts the settings screen,
// keeps it inert while the coordinator works, and adds folders through its
// chooser.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "roots_screen_fixture.hpp"
#include "roots_screen_widgets.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/inbox/observed_roots_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_library::LibraryRootSchedule;
using support::FileURL;
using testing::part;
using testing::rowOf;
using testing::rowsOf;

// Puts a main window on top of the fixture's coordinator and scripted folder panel, and follows a
// folder from the chooser to the store and back to its row on the settings screen. Folders come in
// either through watch(), which sets them up directly, or through the panel, whose answer is
// queued before the action that opens it. After a choice, finishOperations() has to run before
// store or screen are read. The screen is the one the window hosts, so enabling, category and rows
// are checked on the same widgets the user gets.
class InboxViewTest : public testing::RootsScreenTest {
protected:
    ui::InboxView window{coordinator, panel.chooser()};
    // Must stay below window: members are initialised in the order of declaration, and this one
    // looks inside the finished window. It also requires the settings screen to exist from the
    // start, while the inbox is still the category shown.
    ui::ObservedRootsView& screen = *window.findChild<ui::ObservedRootsView*>();
};

TEST_F(InboxViewTest, ShowsTheWatchedFoldersUnderTheirTitleAndKeepsThemInertWhileTheCoordinatorWorks) {
    const LibraryRoot root = watch("Eingang", LibraryRootRole::inbox);
    EXPECT_EQ(window.category(), QStringLiteral("inbox"));
    window.setCategory(QStringLiteral("roots"));
    EXPECT_EQ(window.category(), QStringLiteral("roots"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Überwachte Ordner"));
    auto* sidebar = window.findChild<QListWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar->currentItem(), nullptr);
    EXPECT_EQ(sidebar->currentItem()->text(), QStringLiteral("Überwachte Ordner"));

    auto* mutations = part<QCheckBox>(rowOf(screen, root.id), "allowsMutations");
    EXPECT_TRUE(mutations->isEnabled());
    // Stands for some other operation: the coordinator counts as busy as long as this object
    // lives. The optional allows ending it in the middle of the test with reset().
    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    EXPECT_FALSE(screen.isEnabled());
    // In Qt a child of a disabled widget is disabled too, so switching off the screen is enough to
    // reach the controls in its rows.
    EXPECT_FALSE(mutations->isEnabled());
    EXPECT_TRUE(sidebar->isEnabled());
    otherOperation.reset();
    // Uses the pointer from before the operation, so the row has to survive the change and may not
    // be rebuilt by it.
    EXPECT_TRUE(mutations->isEnabled());
}

TEST_F(InboxViewTest, ANewFolderChosenThroughALinkIsWatchedAtItsTargetWithTheDefaults) {
    std::filesystem::create_directories(disk / "Ziel");
    std::filesystem::create_directory_symlink(disk / "Ziel", disk / "Verknüpfung");
    panel.answer(FileURL::fromPath(disk / "Verknüpfung", true));

    part<QPushButton>(&screen, "addInbox")->click();
    // Checked before finishOperations(), because the panel is asked during the click itself; only
    // the saving comes later.
    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].confirmLabel, QStringLiteral("Überwachen"));
    EXPECT_EQ(panel.opened()[0].startingFolder, std::nullopt);
    finishOperations();

    const auto roots = library.store->roots();
    ASSERT_EQ(roots.size(), 1u);
    const LibraryRoot& root = roots[0];
    // The stored address is the target "Ziel", not the link that was chosen. The row's path label
    // below must show the target as well.
    EXPECT_EQ(root.url, FileURL::fromPath(disk / "Ziel", true));
    EXPECT_EQ(root.role, LibraryRootRole::inbox);
    EXPECT_TRUE(root.enabled);
    EXPECT_FALSE(root.allowsMutations);
    EXPECT_TRUE(root.excludedPaths.empty());
    EXPECT_FALSE(root.cloudAnalysisConsent);
    EXPECT_FALSE(root.archivePlausibilityEnabled);
    EXPECT_EQ(root.schedule, LibraryRootSchedule(0, std::nullopt));
    // (Its baseline date is the first scan's, which the save started.)
    EXPECT_EQ(window.category(), QStringLiteral("roots"));
    ASSERT_NE(rowOf(screen, root.id), nullptr);
    EXPECT_EQ(part<QLabel>(rowOf(screen, root.id), "path")->text(), QString::fromStdString(disk / "Ziel"));
}

TEST_F(InboxViewTest, AFolderWatchedAlreadyIsSavedAsStoredWhateverRoleWasAskedFor) {
    // Values a new folder would not get, so the comparison of the whole folder below fails if
    // defaults or the requested archive role were written over it.
    const LibraryRoot inbox = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) {
        root.allowsMutations = true;
        root.baselineCompletedAt = support::Date(700000000);
        root.schedule = LibraryRootSchedule(-1, std::nullopt);
    });
    std::filesystem::create_directory_symlink(disk / "Eingang", disk / "Link");
    const FileURL downloads = FileURL::fromPath(disk / "Downloads", true);

    panel.answer(FileURL::fromPath(disk / "Link", true));
    // Both arguments are mere suggestions: the starting folder goes to the panel unchanged, though
    // "Downloads" was never created here, and the role gives way to the stored one.
    window.chooseRoot(LibraryRootRole::archive, downloads);
    finishOperations();
    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].startingFolder, downloads);

    const auto roots = library.store->roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], inbox);

    // A cancelled panel starts nothing.
    window.chooseRoot(LibraryRootRole::inbox, std::nullopt);
    finishOperations();
    // The panel's record goes on counting, so 2 means that the second panel did open. The folder
    // count stays at 1.
    EXPECT_EQ(panel.opened().size(), 2u);
    EXPECT_EQ(library.store->roots().size(), 1u);
}

TEST_F(InboxViewTest, TwoFoldersFillTheWindow) {
    std::filesystem::create_directories(disk / "Archiv/Steuer/2019");
    const LibraryRoot archive = watch("Archiv", LibraryRootRole::archive, [this](LibraryRoot& root) {
        root.schedule = LibraryRootSchedule(0, 86400);
        root.excludedPaths = {FileURL::fromPath(disk / "Archiv/Steuer/2019", true)};
    });
    const LibraryRoot inbox = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) {
        root.allowsMutations = true;
        root.cloudAnalysisConsent = true;
        root.schedule = LibraryRootSchedule(-1, std::nullopt);
    });
    window.setCategory(QStringLiteral("roots"));
    // Sets note and status directly, so the screen has texts of realistic length without a scan
    // having to produce them.
    access.setRootNote(inbox.id, "3 PDFs \u00B7 1 Hinweise");
    access.setStatus("1 zu pr\u00FCfen \u00B7 2 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    // Only the archive folder has an excluded path, so its row is the one with something to show
    // here.
    part<QToolButton>(rowOf(screen, archive.id), "exclusions")->click();

    window.resize(1120, 900);
    window.show();
    ASSERT_EQ(rowsOf(screen).size(), 2);
    EXPECT_TRUE(rowOf(screen, archive.id)->isVisible());
    EXPECT_TRUE(rowOf(screen, inbox.id)->isVisible());
    // Compares the label with the coordinator's current status and not with the text set above, so
    // the test holds to the link between the two.
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("statusLine"))
                  ->findChild<QLabel*>(QStringLiteral("status"))
                  ->text().toStdString(),
              coordinator.status());

    const QImage picture = window.grab().toImage();
    // grab() returns device pixels: on a display with ratio 2, a window of 1120 by 900 gives a
    // picture of 2240 by 1800. The actual window size is used, since a layout may demand more than
    // was asked for.
    EXPECT_EQ(picture.size(), window.size() * window.devicePixelRatio());
    // Kept for a look by eye when asked for.
    if (const char* path = std::getenv("VZ_ROOTS_VIEW_SCREENSHOT")) {
        // Without the environment variable no file is written. With it, a path that cannot be
        // written fails the test.
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path)));
    }
}

}  // namespace
}  // namespace vaderuzuze
