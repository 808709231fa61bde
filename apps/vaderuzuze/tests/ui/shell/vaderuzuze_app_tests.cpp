// The application's shell over a real library: the main window and its
// start-up on every showing, the menu bar, the quit paths through the one
// gate, the keyboard, and the tray's menu with its counts and actions.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSystemTrayIcon>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis_fakes.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/literal_text.hpp"
#include "ui/shell/vaderuzuze_settings.hpp"
#include "vaderuzuze_app_fixture.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using testing::MenuEntry;
using testing::drainPostedEvents;
using testing::runEventsUntil;
using ui::InboxMenu;
using ui::VaderuzuzeUpdates;

// The entries that bring up the window, as they read over an empty library. The test of the zeros
// uses the first four, the test of the hidden window all five.
const QString kOpenEntries[] = {"Bereit zur Freigabe: 0", "Unklar: 0", "Wartet: 0", "Erledigt: 0 \u00B7 0 neu",
                                "Verlauf und Ordner \u00F6ffnen"};

class ApplicationShell : public testing::VaderuzuzeAppTest {};

TEST_F(ApplicationShell, TheMainWindowStartsWatchingOnceHoweverOftenItIsShown) {
    ui::MainWindow& window = app->window();
    EXPECT_EQ(window.objectName(), "main");
    EXPECT_EQ(window.windowTitle(), "Vaderuzuze");
    EXPECT_EQ(window.minimumSize(), QSize(940, 620));
    EXPECT_NE(window.centralWidget(), nullptr);
    EXPECT_EQ(&app->inboxView(), window.centralWidget());

    // Before the first showing nobody holds the coordinator: the gate says
    // the application is starting and an end would stop nothing.
    drainPostedEvents();
    EXPECT_EQ(gate.blockReason(), std::optional<std::string>(VaderuzuzeUpdates::kStarting));
    EXPECT_EQ(app->delegate().coordinator(), nullptr);
    // Building the application is not enough to start it; only a showing runs the start-up.
    EXPECT_EQ(app->startUpRuns(), 0);

    showAndStart();
    // At its default size where the screen holds it (the tests' screen is
    // smaller: OnSmallScreens tests the sizes on screens people have).
    EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()));
    EXPECT_EQ(app->delegate().coordinator(), &coordinator());
    EXPECT_EQ(gate.coordinator(), &coordinator());
    EXPECT_EQ(gate.blockReason(), std::nullopt);
    EXPECT_TRUE(coordinator().isWatching());

    // With a tray, closing only hides the window, so no quit is counted. Each new showing runs the
    // start-up again.
    for (int round = 0; round < 3; ++round) {
        window.close();
        drainPostedEvents();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(quits, 0);
        showAndStart();
        EXPECT_TRUE(window.isVisible());
    }
    // One first showing and three rounds make four start-ups, yet only the first of them scans;
    // the later ones find the watching already under way.
    EXPECT_EQ(app->startUpRuns(), 4);
    EXPECT_EQ(app->scanPasses(), 1);
    EXPECT_TRUE(coordinator().isWatching());

    // Showing a window that is shown runs nothing again.
    app->showMainWindow();
    drainPostedEvents();
    EXPECT_EQ(app->startUpRuns(), 4);
}

TEST_F(ApplicationShell, WithoutATrayClosingTheWindowQuitsThroughTheGate) {
    trayShown = false;
    showAndStart();
    ui::MainWindow& window = app->window();

    // An installing update with work under way: the gate refuses, and the
    // window stays, since nothing else would lead back to it.
    framework->updater->willInstall();
    // The refusal needs both halves: an update about to install and work in progress. The close is
    // then turned down, which close() reports as false.
    holdRealScan();
    EXPECT_FALSE(window.close());
    drainPostedEvents();
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].informativeText, VaderuzuzeUpdates::kWorking);
    EXPECT_TRUE(window.isVisible());

    // Once nothing installs, closing quits; a tray that appears later makes
    // closing hide the window again.
    framework->updater->finishCycle();
    // The scan is still held here, so the coordinator is as busy as before. Closing quits all the
    // same, because the work matters only while an update installs.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window.isVisible());
    trayShown = true;
    showAndStart();
    // True again, but this time for hiding: the count of quits stays at 1.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(quits, 1);
}

TEST_F(ApplicationShell, TheMenuBarHoldsTheUpdateCheckTheSettingsAndTheQuit) {
    QMenu& menu = app->applicationMenu();
    EXPECT_EQ(menu.title(), "&Vaderuzuze");
    EXPECT_EQ(app->window().menuBar()->actions().size(), 1);
    const std::vector<MenuEntry> expected{{"Check for Updates\u2026", false},
                                          {"Einstellungen\u2026", true},
                                          {"", false},
                                          {"Vaderuzuze beenden", true}};
    // Compares texts, order, separators and enabled states in one go; the update check is there
    // but cannot be chosen in this state.
    EXPECT_EQ(testing::entries(menu), expected);
    EXPECT_EQ(app->settingsAction().shortcuts(), ui::settingsShortcuts());
    EXPECT_TRUE(app->quitAction().shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));

    app->settingsAction().trigger();
    ASSERT_NE(app->settings().window(), nullptr);
    EXPECT_TRUE(app->settings().window()->isVisible());
    // The second trigger must bring back the window already made; a second making would raise the
    // count to 2.
    app->settingsAction().trigger();
    EXPECT_EQ(settingsMade, 1);
}

// Every quit goes to the one gate: while nothing installs it quits, while
// an update installs and the application is busy it shows the reason.
TEST_F(ApplicationShell, EveryQuitTakesThePathThroughTheGate) {
    showAndStart();
    // Key presses reach a window's shortcuts only while it is active, so the test waits for that
    // before it sends any.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window()));
    // Three ways to the same end: the menu bar's action, its keys, and the tray's entry. The
    // tray's signal is raised by hand, which builds the menu without popping it up.
    const auto quitEverywhere = [this] {
        app->quitAction().trigger();
        QTest::keyClick(&app->window(), Qt::Key_Q, Qt::ControlModifier);
        trayMenu().aboutToShow();
        testing::entry(trayMenu(), InboxMenu::kQuit)->trigger();
        drainPostedEvents();
    };
    quitEverywhere();
    EXPECT_EQ(quits, 3);
    EXPECT_TRUE(alerts.empty());

    framework->updater->willInstall();
    holdRealScan();
    quitEverywhere();
    EXPECT_EQ(quits, 3);
    // The same three ways again, now each refused: the quits stay at 3 and every attempt leaves an
    // alert of its own.
    ASSERT_EQ(alerts.size(), 3u);
    for (const auto& alert : alerts) EXPECT_EQ(alert.informativeText, VaderuzuzeUpdates::kWorking);
}

TEST_F(ApplicationShell, TheKeyboardAloneReachesEveryMenu) {
    showAndStart();
    ui::MainWindow& window = app->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The settings keys open the settings window.
    QTest::keySequence(&window, ui::settingsShortcuts().first());
    ASSERT_NE(app->settings().window(), nullptr);
    EXPECT_TRUE(app->settings().window()->isVisible());
    app->settings().window()->close();
    // The settings window had taken the focus; the mnemonic below works only once the main window
    // is active again.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Alt and the menu's mnemonic open the menu bar's menu; the arrows
    // reach its last entry and Enter chooses it.
    QTest::keyClick(&window, Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(runEventsUntil([this] { return app->applicationMenu().isVisible(); }, 5s));
    QMenu& menu = app->applicationMenu();
    // Down is pressed until the wanted entry is active, not a fixed number of times, since how the
    // arrows treat separators and disabled entries is a matter of the style.
    while (menu.activeAction() != &app->quitAction()) {
        QTest::keyClick(&menu, Qt::Key_Down);
        ASSERT_LT(menu.actions().indexOf(menu.activeAction()), menu.actions().size());
    }
    QTest::keyClick(&menu, Qt::Key_Return);
    drainPostedEvents();
    EXPECT_EQ(quits, 1);

    // The tray's menu, popped up: down to "Jetzt prüfen" and Enter.
    trayMenu().popup(QPoint(40, 40));
    ASSERT_TRUE(runEventsUntil([this] { return trayMenu().isVisible(); }, 5s));
    const QAction* check = testing::entry(trayMenu(), InboxMenu::kCheckNow);
    // Bounded at 20 presses, so a menu that never reaches the entry fails at the check below
    // instead of looping on.
    for (int step = 0; step < 20 && trayMenu().activeAction() != check; ++step)
        QTest::keyClick(&trayMenu(), Qt::Key_Down);
    ASSERT_EQ(trayMenu().activeAction(), check);
    const int before = app->scanPasses();
    QTest::keyClick(&trayMenu(), Qt::Key_Return);
    drainPostedEvents();
    // Both conditions are needed: the coordinator may still be idle just after Enter, so only a
    // higher number of passes shows that the scan has taken place.
    ASSERT_TRUE(runEventsUntil([&] { return app->scanPasses() > before && !coordinator().busy(); }, 30s));
}

class TrayMenu : public testing::VaderuzuzeAppTest {};

// The menu's texts, byte for byte, over a library with known numbers:
// R = 1, U = 2, waiting 1, completed 3 of which 2 unseen and 1 automatic,
// 2 of 3 profiles active. Archive hints count nowhere.
TEST_F(TrayMenu, TheEntriesShowTheLibrarysNumbers) {
    const auto inbox = watch("Eingang", LibraryRootRole::inbox);
    const auto archive = watch("Archiv & Alt", LibraryRootRole::archive);
    storeItem(LibraryItemState::ready, inbox, "bereit.pdf");
    storeItem(LibraryItemState::review, inbox, "unklar.pdf");
    // An item without any folder still counts as unclear and brings that number to 2, while the
    // two items in the archive folder change nothing.
    storeItem(LibraryItemState::review, std::nullopt, "ohne-ordner.pdf");
    storeItem(LibraryItemState::ready, archive, "alt-bereit.pdf");
    storeItem(LibraryItemState::review, archive, "alt-unklar.pdf");
    storeItem(LibraryItemState::waiting, inbox, "wartet.pdf");
    storeItem(LibraryItemState::ignored, inbox, "ignoriert.pdf");
    storeItem(LibraryItemState::completed, inbox, "gesehen.pdf");
    reload();
    // Marks as seen what is completed so far, which is one item. The two stored after this line
    // are the unseen ones: 3 completed, 2 new.
    coordinator().acknowledgeCompletions();
    auto automatic = storeItem(LibraryItemState::completed, inbox, "automatisch.pdf");
    // The last argument marks the filing as automatic. The proposal further down leaves it out, so
    // exactly one of the three completed items counts as automatic.
    automatic.filingProposal = document_library::LibraryFilingProposal({inbox.url}, true, false, std::nullopt,
                                                                       std::nullopt, std::nullopt, true);
    // Saved a second time under the same ID, which replaces the record; the completed count stays
    // at 3.
    library.store->saveItem(automatic);
    auto manual = storeItem(LibraryItemState::completed, inbox, "von-hand.pdf");
    manual.filingProposal = document_library::LibraryFilingProposal({inbox.url}, true, false);
    library.store->saveItem(manual);
    storeProfile(true);
    storeProfile(true);
    storeProfile(false);
    reload();

    // The menu is filled when it is about to be shown; raising the signal does that without a
    // popup.
    trayMenu().aboutToShow();
    // The window was never shown, so nothing is being watched and the menu offers to resume. Being
    // idle, it has neither a running check nor an analysis to cancel.
    const std::vector<MenuEntry> expected{
        {"Vaderuzuze \u00B7 lokal", false},
        {"Bereit zur Freigabe: 1", true},
        {"Unklar: 2", true},
        {"Wartet: 1", true},
        {"Erledigt: 3 \u00B7 2 neu", true},
        {"Davon automatisch: 1", false},
        {"Verlauf und Ordner \u00F6ffnen", true},
        {"", false},
        {"2 aktive Ablageprofile", false},
        {"Jetzt pr\u00FCfen", true},
        {"Beobachtung fortsetzen", true},
        {"Einstellungen\u2026", true},
        {"", false},
        {"Vaderuzuze beenden", true},
    };
    EXPECT_EQ(testing::entries(trayMenu()), expected);
    // Ready 1 and unclear 2 make the 3 items that want the user, and the 2 unseen completions come
    // on top. The waiting item is not part of it.
    EXPECT_EQ(app->trayIcon().count(), 3 + 2);
}

TEST_F(TrayMenu, AnEmptyLibraryGivesZerosButCountsTheProfiles) {
    storeProfile(true);
    reload();
    trayMenu().aboutToShow();
    const auto shown = testing::entries(trayMenu());
    // Guards the highest index read below, which is 8.
    ASSERT_GE(shown.size(), 9u);
    // Entry 0 is the heading, so the four counts stand at 1 to 4. The last text of the list is
    // left out because the automatic count stands between it and them.
    for (std::size_t index = 0; index < std::size(kOpenEntries) - 1; ++index)
        EXPECT_EQ(shown[index + 1].text, kOpenEntries[index]);
    EXPECT_EQ(shown[5].text, "Davon automatisch: 0");
    EXPECT_EQ(shown[8].text, "1 aktive Ablageprofile");
}

TEST_F(TrayMenu, WhileBusyTheCheckWaitsAndTheMenuFollowsTheState) {
    showAndStart();
    trayMenu().aboutToShow();
    // The start-up has begun the watching, so the menu offers the pause.
    EXPECT_NE(testing::entry(trayMenu(), InboxMenu::kPause), nullptr);
    EXPECT_EQ(testing::entry(trayMenu(), InboxMenu::kCancelAnalysis), nullptr);

    holdRealScan();
    // Rebuilt by the busy flag's change, not only when shown.
    const auto shown = testing::entries(trayMenu());
    ASSERT_GE(shown.size(), 10u);
    // While busy this line stands where the number of active profiles is otherwise shown, at index
    // 8. The check therefore keeps index 9 in both states and is merely disabled.
    EXPECT_EQ(shown[8], (MenuEntry{"Pr\u00FCfung l\u00E4uft\u2026", false}));
    EXPECT_EQ(shown[9], (MenuEntry{"Jetzt pr\u00FCfen", false}));
    // Lets the worker thread go on. The menu is not shown again after this, so the enabled check
    // must come from a rebuild when the busy flag falls.
    released = true;
    ASSERT_TRUE(runEventsUntil([this] { return !coordinator().busy(); }, 30s));
    EXPECT_EQ(testing::entries(trayMenu())[9], (MenuEntry{"Jetzt pr\u00FCfen", true}));
}

TEST_F(TrayMenu, TheCountEntriesShowTheHiddenWindowWithItsCategory) {
    showAndStart();
    // A category that none of these entries names, so that an entry which switched the view would
    // be noticed.
    app->inboxView().setCategory("roots");
    for (const QString& text : kOpenEntries) {
        app->window().hide();
        // The menu is refreshed before each choice, because the texts are looked up exactly as
        // they then stand.
        trayMenu().aboutToShow();
        choose(trayMenu(), text);
        EXPECT_TRUE(app->window().isVisible()) << text.toStdString();
        EXPECT_EQ(app->inboxView().category(), "roots");
    }
    // Each round shows a hidden window and so runs a start-up; the single scan is still the one
    // from the first showing.
    EXPECT_EQ(app->scanPasses(), 1);
}

TEST_F(TrayMenu, CheckNowScansArchiveFoldersToo) {
    const auto archive = watch("Archiv", LibraryRootRole::archive);
    reload();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the scan looks at it.
    std::ofstream(disk / "Archiv/Alt.pdf") << "%PDF-1.4\n%%EOF\n";
    trayMenu().aboutToShow();
    choose(trayMenu(), InboxMenu::kCheckNow);
    // The window was never shown and no start-up has scanned, so this one pass is the entry's own.
    EXPECT_EQ(app->scanPasses(), 1);
    const auto& items = coordinator().items();
    // Name and folder must both match: the file has to be recorded under the archive root, not
    // just found somewhere.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const LibraryItem& item) {
        return item.rootID == archive.id && item.sourceURL.lastPathComponent() == "Alt.pdf";
    }));
}

TEST_F(TrayMenu, PausingStopsWatchingAndResumingScansWhatCameMeanwhile) {
    watch("Eingang", LibraryRootRole::inbox);
    showAndStart();
    ASSERT_TRUE(coordinator().isWatching());
    trayMenu().aboutToShow();
    choose(trayMenu(), InboxMenu::kPause);
    EXPECT_FALSE(coordinator().isWatching());
    // The menu was not asked to show itself again; the swap from pause to resume comes from the
    // change of state.
    EXPECT_EQ(testing::entry(trayMenu(), InboxMenu::kPause), nullptr);
    ASSERT_NE(testing::entry(trayMenu(), InboxMenu::kResume), nullptr);

    const auto copied = disk / "Eingang/Kopie.pdf";
    std::ofstream(copied) << "%PDF-1.4\n%%EOF\n";
    // Dated one hour back, so the copy does not look like a file that is still being written when
    // the scan meets it.
    std::filesystem::last_write_time(copied, std::filesystem::file_time_type::clock::now() - 1h);
    const int scansBefore = app->scanPasses();
    trayMenu().aboutToShow();
    choose(trayMenu(), InboxMenu::kResume);
    // Choosing the entry waited only for the end of the work; this also waits until the watching
    // is on again.
    ASSERT_TRUE(runEventsUntil([this] { return coordinator().isWatching() && !coordinator().busy(); }, 30s));
    // Only more than before is asked for, as the number of passes a resume takes is not what this
    // test is about.
    EXPECT_GT(app->scanPasses(), scansBefore);
    const auto& items = coordinator().items();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const LibraryItem& item) {
        return item.sourceURL.lastPathComponent() == "Kopie.pdf";
    }));
    trayMenu().aboutToShow();
    EXPECT_NE(testing::entry(trayMenu(), InboxMenu::kPause), nullptr);
}

TEST_F(TrayMenu, CancellingTheAnalysisEndsTheProviderAndClearsTheTask) {
    auto folder = watch("Eingang", LibraryRootRole::inbox);
    folder.cloudAnalysisConsent = true;
    folder.cloudConsentRevision = "revision-1";
    // Saves the folder again with the consent added; the ID is the same, so this replaces the
    // record that watch stored.
    library.store->saveRoot(folder);
    const auto item = testing::storeAnalysableInvoice(*library.store, folder, disk / "Eingang/scan 0042.pdf",
                                                      "scan 0042.pdf", 100);
    reload();
    auto provider = std::make_shared<testing::FakeAnalysisProvider>();
    // Keeps the analysis running until it is cancelled, so the task is sure to exist when the menu
    // is built.
    provider->waitForStop = true;
    coordinator().setAnalysisProviderFactory([provider] { return provider; });

    trayMenu().aboutToShow();
    EXPECT_EQ(testing::entry(trayMenu(), InboxMenu::kCancelAnalysis), nullptr);
    coordinator().requestAnalysis(item, false);
    ASSERT_TRUE(runEventsUntil([&] { return provider->waiting.load(); }, 60s));
    ASSERT_TRUE(coordinator().analysisTask());
    // The entry depends on there being an analysis task, so the menu is built anew now that one
    // exists.
    trayMenu().aboutToShow();
    QAction* cancel = testing::entry(trayMenu(), InboxMenu::kCancelAnalysis);
    ASSERT_NE(cancel, nullptr);
    cancel->trigger();
    // The trigger only asks for the end. The provider has to return first, and task and busy flag
    // must both clear before the menu is looked at again.
    ASSERT_TRUE(runEventsUntil([this] { return !coordinator().analysisTask() && !coordinator().busy(); }, 60s));
    // Still one call: cancelling did not lead to another attempt.
    EXPECT_EQ(provider->calls.load(), 1);
    trayMenu().aboutToShow();
    EXPECT_EQ(testing::entry(trayMenu(), InboxMenu::kCancelAnalysis), nullptr);
}

class TrayLabel : public testing::VaderuzuzeAppTest {
protected:
    // The tool tip carries the same title as the label, the count or the application's name, and
    // can be read without a visible tray.
    QString toolTip() { return app->trayIcon().icon().toolTip(); }
};

TEST(TrayLabelTitle, ACountBelowOneShowsTheNameElseTheDigits) {
    const std::vector<std::pair<int, QString>> table{
        {-1, "Vaderuzuze"}, {0, "Vaderuzuze"}, {1, "1"}, {2, "2"}, {1234, "1234"}};
    for (const auto& [count, title] : table) EXPECT_EQ(ui::trayTitle(count), title) << count;
    // The badge is drawn into the symbol: the icon with a count is another
    // picture than the symbol alone.
    const QImage plain = ui::trayIcon(0).pixmap(32, 32).toImage();
    const QImage badged = ui::trayIcon(2).pixmap(32, 32).toImage();
    ASSERT_FALSE(badged.isNull());
    EXPECT_NE(plain, badged);
    // Counts clearly red, nearly opaque pixels in the upper right quarter, where the badge sits.
    // In an image of 32 by 32 that quarter holds 256 pixels, of which more than 40 must be red.
    const auto badgePixels = [](const QImage& image) {
        int red = 0;
        for (int y = 0; y < image.height() / 2; ++y)
            for (int x = image.width() / 2; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                // A pixel of red 200, green 50, blue 50 and full alpha counts; one on a soft edge
                // with alpha 120 does not.
                if (colour.alpha() > 200 && colour.red() > 180 && colour.green() < 80 && colour.blue() < 80) ++red;
            }
        return red;
    };
    // The bare symbol must have no such pixel at all, or the count for the badge would prove
    // nothing.
    EXPECT_EQ(badgePixels(plain), 0);
    EXPECT_GT(badgePixels(badged), 40);
}

// The label follows items, folders and seen completions as they change.
TEST_F(TrayLabel, CountsActionableItemsAndUnseenCompletionsOutsideArchiveFolders) {
    EXPECT_EQ(toolTip(), "Vaderuzuze");
    EXPECT_FALSE(app->trayIcon().icon().icon().isNull());

    const auto inbox = watch("Eingang", LibraryRootRole::inbox);
    auto archive = watch("Archiv", LibraryRootRole::archive);
    storeItem(LibraryItemState::completed, inbox, "eins.pdf");
    storeItem(LibraryItemState::completed, inbox, "zwei.pdf");
    storeItem(LibraryItemState::ready, archive, "alt.pdf");
    storeItem(LibraryItemState::review, archive, "unklar-alt.pdf");
    storeItem(LibraryItemState::waiting, inbox, "wartet.pdf");
    reload();
    // The two unseen completions alone: the ready and the unclear item lie in an archive folder,
    // and a waiting item does not ask for the user.
    EXPECT_EQ(toolTip(), "2");

    coordinator().acknowledgeCompletions();
    // No reload in between; the label has to follow the acknowledgement by itself, and a count of
    // 0 shows the name.
    EXPECT_EQ(toolTip(), "Vaderuzuze");

    // The archive folder becomes an inbox folder: its items want the user.
    archive.role = LibraryRootRole::inbox;
    library.store->saveRoot(archive);
    reload();
    // Again 2, but of other items: the ready and the unclear one now count, while the completions
    // have been seen.
    EXPECT_EQ(toolTip(), "2");
    EXPECT_EQ(app->trayIcon().count(), 2);
}

TEST(TrayMenuWording, TheTextsAreTheApplicationsOwnAndAnAmpersandShows) {
    const std::vector<std::pair<const char*, const char*>> texts{
        {InboxMenu::kHeading, "Vaderuzuze \xC2\xB7 lokal"},
        {InboxMenu::kReady, "Bereit zur Freigabe: "},
        {InboxMenu::kReview, "Unklar: "},
        {InboxMenu::kWaiting, "Wartet: "},
        {InboxMenu::kCompleted, "Erledigt: "},
        {InboxMenu::kCompletedJoin, " \xC2\xB7 "},
        {InboxMenu::kCompletedNew, " neu"},
        {InboxMenu::kAutomatic, "Davon automatisch: "},
        {InboxMenu::kHistoryAndFolders, "Verlauf und Ordner \xC3\xB6" "ffnen"},
        {InboxMenu::kChecking, "Pr\xC3\xBC" "fung l\xC3\xA4" "uft\xE2\x80\xA6"},
        {InboxMenu::kActiveProfiles, " aktive Ablageprofile"},
        {InboxMenu::kCheckNow, "Jetzt pr\xC3\xBC" "fen"},
        {InboxMenu::kPause, "Beobachtung pausieren"},
        {InboxMenu::kResume, "Beobachtung fortsetzen"},
        {InboxMenu::kCancelAnalysis, "KI-Analyse abbrechen"},
        {InboxMenu::kSettings, "Einstellungen\xE2\x80\xA6"},
        {InboxMenu::kQuit, "Vaderuzuze beenden"},
    };
    // Compares the characters, not the pointers. The expected texts spell their umlauts as UTF-8
    // bytes, so the check does not depend on how the source file is encoded.
    for (const auto& [shown, expected] : texts) EXPECT_STREQ(shown, expected);
    // Qt takes a single ampersand in a menu text as the mark of a shortcut letter and does not
    // show it; doubled, it appears once.
    EXPECT_EQ(ui::withoutShortcutMarks("Archiv & ignoriert"), "Archiv && ignoriert");
    EXPECT_EQ(ui::quitShortcuts().first(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Which keys open the settings is left open here, only that there are some; the keyboard test
    // takes the first of them.
    EXPECT_FALSE(ui::settingsShortcuts().isEmpty());
}

}  // namespace
}  // namespace vaderuzuze
