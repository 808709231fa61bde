#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include <csignal>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/german_translations.hpp"
#include "ui/inbox_view.hpp"

int main(int argc, char** argv) {
    // The AI analysis writes to agent processes that may have exited: a
    // broken pipe must come back as a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication application(argc, argv);
    QApplication::setOrganizationName("Vaderuzuze");
    QApplication::setApplicationName("Vaderuzuze");
    vaderuzuze::ui::installGermanTranslations(application);

    // The one coordinator of the process: it opens the default library on
    // its first start and lives until the process ends.
    vaderuzuze::InboxCoordinator coordinator;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    window.resize(960, 640);
    window.setCentralWidget(new vaderuzuze::ui::InboxView(coordinator));
    window.show();

    // Watching starts once the event loop runs; its outcome shows in the
    // coordinator's status line. Quitting ends it in order.
    QMetaObject::invokeMethod(
        &coordinator, [&coordinator] { coordinator.start(); }, Qt::QueuedConnection);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &coordinator,
                     [&coordinator] { coordinator.stop(); });
    return application.exec();
}
