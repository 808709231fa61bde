/*
 * Lets a test drive the shell from outside: records go into the library's store, a reload makes
 * the coordinator read them, a menu action is triggered, and the event loop runs until the
 * coordinator is idle again. The application's callbacks write into counters and lists of the
 * fixture, which the tests then compare. A scan can be held halfway on its worker thread by two
 * atomic flags, one that reports the hold and one that ends it. The destructor therefore releases
 * the scan first and only then waits for what is still running.
 */
#pragma once
// The application's shell as the program builds it, over a real library in
// a temporary folder, a scriptable update framework, a quit that is only
// counted and an alert that is only recorded.
#include <QAction>
#include <QMenu>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_updater_testing/fake_update_framework.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "event_loop.hpp"
#include "library_fixture.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/shell/inbox_menu.hpp"
#include "ui/shell/inbox_tray_icon.hpp"
#include "ui/shell/settings_scene.hpp"
#include "ui/shell/vaderuzuze_app.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"
#include "update_gate_fixture.hpp"

namespace vaderuzuze::testing {

// One entry of a menu as the user sees it: its text ("" for a separator)
// and whether it can be chosen.
struct MenuEntry {
    QString text;
    bool enabled = true;
    // Lets whole menus be compared as vectors in one check, while the output operator below makes
    // a mismatch readable in the test's log.
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
    friend std::ostream& operator<<(std::ostream& out, const MenuEntry& entry) {
        return out << '"' << entry.text.toStdString() << '"' << (entry.enabled ? "" : " (disabled)");
    }
};

// Lists a menu in its order. A separator becomes an empty, disabled entry whatever its action
// says, so an expected list can write it as {"", false}.
inline std::vector<MenuEntry> entries(const QMenu& menu) {
    std::vector<MenuEntry> shown;
    for (const QAction* action : menu.actions())
        shown.push_back(action->isSeparator() ? MenuEntry{QString(), false}
                                              : MenuEntry{action->text(), action->isEnabled()});
    return shown;
}

// Finds the first action with exactly this text, or returns null; the tests use null to show that
// an entry is missing from the menu.
inline QAction* entry(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

class VaderuzuzeAppTest : public ::testing::Test {
protected:
    using LibraryItem = document_library::LibraryItem;
    using LibraryItemState = document_library::LibraryItemState;
    using LibraryRoot = document_library::LibraryRoot;
    using LibraryRootRole = document_library::LibraryRootRole;

    // The coordinator goes with the application: every start-up and
    // operation it began must have returned first.
    ~VaderuzuzeAppTest() override {
        // Must come first: a scan held by holdRealScan leaves its loop only on this flag, and the
        // wait below would otherwise run its full 30 seconds.
        released = true;
        drainPostedEvents();
        // Each start-up that began has to be matched by a finished one. Counting both covers tests
        // that show the window several times.
        runEventsUntil([this] { return finishedStartUps == app->startUpRuns() && !coordinator().busy(); },
                       std::chrono::seconds(30));
        // The task is dropped only once the scan has ended; stopping then deals with the watching,
        // and a last wait covers any work still under way.
        scan.reset();
        coordinator().stop();
        drainPostedEvents();
        runEventsUntil([this] { return !coordinator().busy(); }, std::chrono::seconds(30));
    }

    InboxCoordinator& coordinator() { return app->coordinator(); }
    QMenu& trayMenu() { return *app->inboxMenu().menu(); }

    // Makes the folder on disk and stores its record. The coordinator does not see it until the
    // test reloads or a start-up reads the library.
    LibraryRoot watch(const std::string& name, LibraryRootRole role) {
        std::filesystem::create_directories(disk / name);
        LibraryRoot root(support::UUID::random(), support::FileURL::fromPath(disk / name, true), role, true,
                         false);
        library.store->saveRoot(root);
        return root;
    }

    // Stores a record only; no file is written. Without a root the path lies in a folder that is
    // not watched and the item carries no root ID.
    LibraryItem storeItem(LibraryItemState state, const std::optional<LibraryRoot>& root,
                          const std::string& name) {
        const std::string folder = root ? root->url.path() : disk / "lose";
        LibraryItem item = makeItem(state, root ? std::optional(root->id) : std::nullopt, std::nullopt,
                                    folder + "/" + name);
        // Only a completed item is given an operation ID here; for the other states the item stays
        // as makeItem built it.
        if (state == LibraryItemState::completed) item.operationID = support::UUID::random();
        library.store->saveItem(item);
        return item;
    }

    void storeProfile(bool automationEnabled) {
        document_library::FilingProfile profile;
        profile.id = support::UUID::random();
        profile.providerLabel = "Anbieter";
        profile.contextLabel = "Privat";
        profile.automationEnabled = automationEnabled;
        library.store->saveFilingProfile(profile);
    }

    // Runs the event loop until the reload has returned, so the next line of a test already sees
    // the new items.
    void reload() { QCoro::waitFor(coordinator().reload(std::nullopt)); }

    // Shows the window and waits for its start-up to return.
    void showAndStart() {
        // Taken before the window is shown, so that a start-up which ends during the call is
        // counted too. Comparing with the earlier number makes this usable for every later
        // showing.
        const int before = finishedStartUps;
        app->showMainWindow();
        ASSERT_TRUE(runEventsUntil([&] { return finishedStartUps > before; }, std::chrono::seconds(30)));
    }

    // Chooses the entry as the user does and lets what it started end.
    void choose(QMenu& menu, const QString& text) {
        QAction* action = entry(menu, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        ASSERT_TRUE(action->isEnabled()) << text.toStdString();
        action->trigger();
        // An action may start its work through a posted event. Without this step the wait below
        // could find the coordinator idle before the work has begun.
        drainPostedEvents();
        ASSERT_TRUE(runEventsUntil([this] { return !coordinator().busy(); }, std::chrono::seconds(30)));
        drainPostedEvents();
    }

    // A first scan of an inbox folder with one PDF, held on the worker
    // thread while it records the folder's baseline.
    void holdRealScan() {
        const auto root = watch("Eingang", LibraryRootRole::inbox);
        reload();
        std::ofstream(disk / "Eingang/Rechnung.pdf") << "%PDF-1.4\n%%EOF\n";
        // Called on the worker thread. Steps other than the awaited one pass straight through; at
        // that one the thread reports itself held and then looks every 5 ms for its release.
        coordinator().setScanStepHook([this](InboxCoordinator::ScanStep step) {
            if (step != InboxCoordinator::ScanStep::baselineItemWritten) return;
            held = true;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        scan.emplace(coordinator().refresh(support::Date::now(), true));
        // Waits for the hold itself, not just for busy: from here on the scan cannot end until
        // `released` is set.
        ASSERT_TRUE(runEventsUntil([this] { return held.load(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(coordinator().busy());
    }

    std::unique_ptr<ui::VaderuzuzeApp> makeApp() {
        ui::VaderuzuzeApp::Collaborators collaborators;
        collaborators.coordinator =
            std::make_unique<InboxCoordinator>(library.store, std::vector<support::FileURL>{},
                                               library.compressionNamespace);
        collaborators.updates = &gate;
        // A real alert would wait for a click; here a copy is kept and the call returns at once.
        collaborators.presenter = [this](const ui::QuitAlert& alert) { alerts.push_back(alert); };
        collaborators.quit = [this] { ++quits; };
        // Asked anew at each call, so a test may let the tray appear or vanish while the
        // application runs.
        collaborators.trayAvailable = [this] { return trayShown; };
        // Counts each making of the settings window, then makes the real one: the first pair of
        // parentheses fetches the application's factory, the second calls it.
        collaborators.settings = [this] {
            ++settingsMade;
            return ui::SettingsScene::applicationSettings()();
        };
        auto made = std::make_unique<ui::VaderuzuzeApp>(std::move(collaborators));
        // Connected before the application is handed out, so no start-up can finish uncounted.
        QObject::connect(made.get(), &ui::VaderuzuzeApp::startUpFinished, [this] { ++finishedStartUps; });
        return made;
    }

    TemporaryLibrary library;
    support::testing::TemporaryFolder disk;
    std::shared_ptr<app_updater::testing::FakeUpdateFramework> framework =
        std::make_shared<app_updater::testing::FakeUpdateFramework>();
    // Declared after the framework it is built on, and before `app`, which receives its address.
    ui::VaderuzuzeUpdates gate{configuredUpdateInfo(), framework};
    int quits = 0;
    // Whether the desktop shows tray icons (most desktops of the tests' do).
    bool trayShown = true;
    int settingsMade = 0;
    int finishedStartUps = 0;
    std::vector<ui::QuitAlert> alerts;
    // Atomic because the worker thread and the test's thread both use these two flags.
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::optional<QCoro::Task<>> scan;
    // Has to stay the last member. makeApp reads the library and the gate, which must exist by
    // then, and being destroyed first keeps the application's callbacks from reaching members that
    // are gone.
    std::unique_ptr<ui::VaderuzuzeApp> app = makeApp();
};

}  // namespace vaderuzuze::testing
