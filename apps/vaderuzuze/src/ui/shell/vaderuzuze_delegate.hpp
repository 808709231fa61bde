#pragma once
// Connects the process's life to the updater and the coordinator: starts
// the updater once the event loop runs, keeps the process when the last
// window closes (the tray and watching go on), refuses a quit while an
// update installs and the gate names a reason to wait, and stops the
// coordinator when the application ends.
//
// Main thread only.
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/shell/quit_alert.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

class QAction;
class QSessionManager;
class QWidget;

namespace vaderuzuze::ui {

class VaderuzuzeDelegate final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kAlertMessage = "Aktualisierung bitte sp\u00E4ter installieren";
    static constexpr const char* kAlertButton = "OK";

    // Ends the event loop with success; what a granted quit does.
    static void quitApplication();

    explicit VaderuzuzeDelegate(VaderuzuzeUpdates& updates = VaderuzuzeUpdates::shared(),
                                AlertPresenter presenter = presentInMessageBox,
                                std::function<void()> quit = quitApplication, QObject* parent = nullptr);

    // Held weakly: set by the main window's start-up each time it runs.
    void setCoordinator(InboxCoordinator* coordinator) { coordinator_ = coordinator; }
    InboxCoordinator* coordinator() const { return coordinator_.data(); }

    // Every quit the user asks for comes here: while no update installs it
    // quits at once, whatever runs; while one installs, a reason of the
    // gate is shown and the application stays as it was. True when the
    // quit went through.
    bool requestQuit();
    // Why a quit is refused now; none while no update installs.
    std::optional<std::string> quitRefusal() const;

    // The platform's quit keys in `window` request a quit.
    QAction* addQuitShortcut(QWidget* window);

private:
    void commitData(QSessionManager& manager);
    void stopCoordinator();

    VaderuzuzeUpdates& updates_;
    AlertPresenter presenter_;
    std::function<void()> quit_;
    QPointer<InboxCoordinator> coordinator_;
};

}  // namespace vaderuzuze::ui
