#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include <csignal>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/german_translations.hpp"
#include "ui/inbox_view.hpp"
#include "ui/termination_signals.hpp"
#include "ui/vaderuzuze_delegate.hpp"
#include "ui/vaderuzuze_updates.hpp"

int main(int argc, char** argv) {
    // The AI analysis writes to agent processes that may have exited: a
    // broken pipe must come back as a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication application(argc, argv);
    QApplication::setOrganizationName("Vaderuzuze");
    QApplication::setApplicationName("Vaderuzuze");
    vaderuzuze::ui::installGermanTranslations(application);
    vaderuzuze::ui::quitOnTerminationSignals();

    // The one coordinator of the process: it opens the default library on
    // its first start and lives until the process ends.
    vaderuzuze::InboxCoordinator coordinator;
    // Starts the updater, keeps the process when the window closes, guards
    // every quit and stops the coordinator when the application ends.
    vaderuzuze::ui::VaderuzuzeDelegate delegate;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    window.resize(960, 640);
    window.setCentralWidget(new vaderuzuze::ui::InboxView(coordinator));
    delegate.addQuitShortcut(&window);
    window.show();

    // Once the event loop runs: the delegate and the update gate learn the
    // coordinator (the gate reads it back through the delegate), then
    // watching starts; its outcome shows in the coordinator's status line.
    QMetaObject::invokeMethod(
        &coordinator,
        [&coordinator, &delegate] {
            delegate.setCoordinator(&coordinator);
            vaderuzuze::ui::VaderuzuzeUpdates::shared().setCoordinator(delegate.coordinator());
            coordinator.start();
        },
        Qt::QueuedConnection);
    return application.exec();
}
