#pragma once

#include <QMainWindow>

#include <functional>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/vaderuzuze_delegate.hpp"

class QApplication;

namespace vaderuzuze::ui {

// Sets up what the whole process shares before any window exists: broken
// pipes as failed writes, the application's names, German texts and quitting
// on termination signals.
void prepareApplication(QApplication& application);

// The program's shell: the one coordinator, the delegate that guards every
// quit and the main window. The program and the test child that drives it
// both build it here, so that a test of the shell tests the program's wiring.
class ApplicationShell {
public:
    ApplicationShell();

    ApplicationShell(const ApplicationShell&) = delete;
    ApplicationShell& operator=(const ApplicationShell&) = delete;

    InboxCoordinator& coordinator() { return coordinator_; }
    VaderuzuzeDelegate& delegate() { return delegate_; }
    QMainWindow& window() { return window_; }

    // Once the event loop runs: the delegate and the update gate learn the
    // coordinator (the gate reads it back through the delegate), then
    // watching starts; its outcome shows in the coordinator's status line.
    // `started` runs once the coordinator's first start returned.
    void startWhenRunning(std::function<void()> started = {});

private:
    // The coordinator opens the default library on its first start and
    // lives until the process ends; the window goes first.
    InboxCoordinator coordinator_;
    // Starts the updater, keeps the process when the window closes, guards
    // every quit and stops the coordinator when the application ends.
    VaderuzuzeDelegate delegate_;
    QMainWindow window_;
};

}  // namespace vaderuzuze::ui
