#pragma once
// The program's shell: the one coordinator for the life of the process, the
// delegate that guards every quit, the main window with its menu bar, the
// tray icon with the inbox menu, and the settings window. The program and
// the test child that drives it both build it here, so that a test of the
// shell tests the program's wiring.
//
// Main thread only.
#include <QMainWindow>
#include <QObject>
#include <QSize>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/shell/quit_alert.hpp"
#include "ui/shell/settings_scene.hpp"
#include "ui/shell/vaderuzuze_delegate.hpp"

class QAction;
class QApplication;
class QMenu;
class QMoveEvent;
class QShowEvent;

namespace vaderuzuze::ui {

class AppUpdateCommands;
class InboxMenu;
class InboxTrayIcon;
class InboxView;
class VaderuzuzeUpdates;

// Sets up what the whole process shares before any window exists: broken
// pipes as failed writes, the application's names, German texts and quitting
// on termination signals.
void prepareApplication(QApplication& application);

// The window "main". Closing it asks the handler, which may keep it open;
// each showing from hidden (not the desktop's own restoring) is reported.
// It opens at its default size where the screen's free area holds that,
// else as large as the free area; its least size gives way where the free
// area is smaller still, so that a maximised window shows every control.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize kMinimumSize{940, 620};
    static constexpr QSize kDefaultSize{1120, 740};

    MainWindow();

    // Asked each time the user closes the window: false keeps it open.
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }

signals:
    void shownFromHidden();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Sizes the window for the screen it opens on; `framed` once the
    // manager has drawn its frame, whose size is known only then.
    void fitToTheScreen(bool framed);

    std::function<bool()> closeHandler_;
    bool opened_ = false;
    // Until the manager has framed the window after its first showing.
    bool awaitingFrame_ = false;
};

class VaderuzuzeApp final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kMenuTitle = "&Vaderuzuze";

    // What the running application uses unless a test hands in its own.
    struct Collaborators {
        // None: a coordinator without a store, opening the default library
        // on its first start, with the default archive discovery.
        std::unique_ptr<InboxCoordinator> coordinator;
        // None: the process-wide gate.
        VaderuzuzeUpdates* updates = nullptr;
        AlertPresenter presenter = presentInMessageBox;
        std::function<void()> quit = VaderuzuzeDelegate::quitApplication;
        // None: the application's settings window.
        SettingsScene::Factory settings;
        // Whether the desktop shows tray icons now.
        std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    };

    VaderuzuzeApp();
    explicit VaderuzuzeApp(Collaborators collaborators, QObject* parent = nullptr);
    ~VaderuzuzeApp() override;
    VaderuzuzeApp(const VaderuzuzeApp&) = delete;
    VaderuzuzeApp& operator=(const VaderuzuzeApp&) = delete;

    InboxCoordinator& coordinator() { return *coordinator_; }
    VaderuzuzeDelegate& delegate() { return *delegate_; }
    MainWindow& window() { return *window_; }
    InboxView& inboxView() { return *inboxView_; }
    QMenu& applicationMenu() { return *applicationMenu_; }
    QAction& quitAction() { return *quitAction_; }
    QAction& settingsAction() { return *settingsAction_; }
    InboxMenu& inboxMenu() { return *inboxMenu_; }
    InboxTrayIcon& trayIcon() { return *trayIcon_; }
    SettingsScene& settings() { return settings_; }

    // Shows the main window and brings it to the front; a hidden one runs
    // the start-up again. The desktop may refuse the focus.
    void showMainWindow();

    // How often the start-up ran, and how many scan passes the coordinator
    // began: for the tests of the whole program and the lifecycle log.
    int startUpRuns() const noexcept { return startUpRuns_; }
    int scanPasses() const noexcept { return scanPasses_; }

signals:
    // A start-up's wait for the coordinator's start has returned.
    void startUpFinished();

private:
    // Each showing from hidden: the delegate and the gate learn the
    // coordinator again (the gate reads it back through the delegate),
    // then watching starts; start() itself returns at once while watching
    // is active, so that showing the window again starts nothing.
    void startUp();
    void buildMenuBar(AppUpdateCommands& updateCommands);
    // Closing the window hides it where the tray keeps the application
    // reachable; without a tray nothing would, so closing quits through
    // the quit gate, and a refused quit keeps the window open.
    bool windowMayClose();

    // The coordinator outlives everything that refers to it.
    std::unique_ptr<InboxCoordinator> coordinator_;
    VaderuzuzeUpdates& updates_;
    std::unique_ptr<VaderuzuzeDelegate> delegate_;
    SettingsScene settings_;
    std::unique_ptr<MainWindow> window_;
    InboxView* inboxView_ = nullptr;
    QMenu* applicationMenu_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    std::unique_ptr<InboxMenu> inboxMenu_;
    std::unique_ptr<InboxTrayIcon> trayIcon_;
    std::function<bool()> trayAvailable_;
    int startUpRuns_ = 0;
    int scanPasses_ = 0;
};

}  // namespace vaderuzuze::ui
