// The update framework's found dialog over the main window, as a real
// check against the local update host brings it up: its texts must show
// whole and apart, and the whole screen is kept for a person's eye.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_updater/app_updater.hpp"
#include "inbox_window_fixture.hpp"
#include "screenshot.hpp"
#include "ui/shell/application_update_framework.hpp"
#include "update_scenario.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// The inbox fixture brings the main window and its library; the update host and the updater are
// made in the test itself.
class SelfUpdateScreenshots : public testing::InboxWindowTest {};

TEST_F(SelfUpdateScreenshots, TheFoundDialogOverTheMainWindow) {
    inbox = watch("Downloads", LibraryRootRole::inbox);
    storeItem("Rechnung_2024-0312.pdf", LibraryItemState::ready, inbox, "2024-03-12 - Hetzner.pdf");
    reload();
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    const testing::Photograph behind =
        testing::photograph(window, QSize(1120, 740), QStringLiteral("update-found-window.png"));
    window.activateWindow();
    // The result is dropped on purpose: the picture is still worth taking when the window does not
    // become active.
    static_cast<void>(QTest::qWaitForWindowActive(&window));

    app_updater::testing::UpdateScenario scenario;
    // Published once to get a complete feed item, which is then given notes.
    app_updater::FeedItem item = scenario.publish(scenario.release("1.1", 20), "1.1", 20);
    item.notes = "Schnellere Texterkennung.\nNeue Ablageprofile f\u00FCr Versicherungen.";
    // The item has changed since it was published, so it is signed again, and only then served in
    // place of the first feed.
    app_updater::testing::signItem(scenario.key, item);
    scenario.serveFeed({item});
    app_updater::AppUpdater updater(scenario.info(),
                                    ui::makeApplicationUpdateFramework(scenario.info(), scenario.options()));
    updater.start();
    // A check can be asked for only once the start is through.
    ASSERT_TRUE(testing::runEventsUntil([&] { return updater.canCheckForUpdates(); }, std::chrono::seconds(5)));
    updater.checkForUpdates();
    QDialog* found = nullptr;
    ASSERT_TRUE(testing::runEventsUntil(
        [&] {
            // Searched afresh on each round, since the dialog appears only after the feed has been
            // fetched and judged.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QLatin1String("updateFound") && widget->isVisible())
                    found = qobject_cast<QDialog*>(widget);
            return found != nullptr;
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(found));
    // A few rounds of events let layout and painting settle before the picture is taken.
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
    const testing::Photograph dialog =
        testing::photograph(*found, found->size(), QStringLiteral("update-found-dialog.png"));
    // Each fault is a failure of its own but does not end the test, so the whole screen is still
    // kept for looking at.
    for (const std::string& fault : dialog.faults) ADD_FAILURE() << fault;
    // The whole screen is saved only when the variable names a folder and there is a screen to
    // grab.
    if (const char* folder = std::getenv("VZ_SCREENSHOT_DIR"))
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(
                QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("update-found.png")));
    // Escape declines the offer. The updater must then be ready for another check, and the package
    // must never have been requested.
    QTest::keyClick(found, Qt::Key_Escape);
    ASSERT_TRUE(testing::runEventsUntil([&] { return updater.canCheckForUpdates(); }, std::chrono::seconds(5)));
    EXPECT_EQ(scenario.server().hitCount(app_updater::testing::kPackagePath), 0u);
}

}  // namespace
}  // namespace vaderuzuze
