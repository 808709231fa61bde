#include "ui/application_shell.hpp"

#include <QApplication>
#include <QMetaObject>

#include <csignal>
#include <utility>

#include "ui/german_translations.hpp"
#include "ui/inbox_view.hpp"
#include "ui/termination_signals.hpp"
#include "ui/vaderuzuze_updates.hpp"

namespace vaderuzuze::ui {

namespace {

QCoro::Task<> startThen(InboxCoordinator& coordinator, std::function<void()> started) {
    co_await coordinator.start();
    if (started) started();
}

}  // namespace

void prepareApplication(QApplication& application) {
    // The AI analysis writes to agent processes that may have exited: a
    // broken pipe must come back as a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication::setOrganizationName("Vaderuzuze");
    QApplication::setApplicationName("Vaderuzuze");
    installGermanTranslations(application);
    quitOnTerminationSignals();
}

ApplicationShell::ApplicationShell() {
    window_.setWindowTitle(QStringLiteral("Vaderuzuze"));
    window_.resize(960, 640);
    window_.setCentralWidget(new InboxView(coordinator_));
    delegate_.addQuitShortcut(&window_);
}

void ApplicationShell::startWhenRunning(std::function<void()> started) {
    QMetaObject::invokeMethod(
        &coordinator_,
        [this, onStarted = std::move(started)]() mutable {
            delegate_.setCoordinator(&coordinator_);
            VaderuzuzeUpdates::shared().setCoordinator(delegate_.coordinator());
            // Runs on by itself; the coordinator reports its outcome.
            startThen(coordinator_, std::move(onStarted));
        },
        Qt::QueuedConnection);
}

}  // namespace vaderuzuze::ui
