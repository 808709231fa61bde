#include "ui/shell/vaderuzuze_delegate.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QList>
#include <QLoggingCategory>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>

#include <utility>

#include "coordinator/mail/gmail_source_service.hpp"

namespace vaderuzuze::ui {
namespace {

// Off unless asked for (QT_LOGGING_RULES="vaderuzuze.lifecycle.info=true"):
// tests of the whole program read when the coordinator was stopped.
Q_LOGGING_CATEGORY(lifecycle, "vaderuzuze.lifecycle", QtWarningMsg)

}  // namespace

void VaderuzuzeDelegate::quitApplication() { QCoreApplication::exit(0); }

VaderuzuzeDelegate::VaderuzuzeDelegate(VaderuzuzeUpdates& updates, AlertPresenter presenter,
                                       std::function<void()> quit, QObject* parent)
    : QObject(parent), updates_(updates), presenter_(std::move(presenter)), quit_(std::move(quit)) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Once launching has finished: the first turn of the event loop.
    QTimer::singleShot(0, this, [this] { updates_.updater().start(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &VaderuzuzeDelegate::stopCoordinator);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &VaderuzuzeDelegate::commitData);
}

std::optional<std::string> VaderuzuzeDelegate::quitRefusal() const {
    // While nothing installs, the gate is not asked: a quit during a scan,
    // a decision or a sheet is the user's to make.
    if (!updates_.updater().isInstallingUpdate()) return std::nullopt;
    return updates_.blockReason();
}

bool VaderuzuzeDelegate::requestQuit() {
    if (const auto reason = quitRefusal()) {
        presenter_(QuitAlert{kAlertMessage, *reason, {kAlertButton}});
        return false;
    }
    quit_();
    return true;
}

QAction* VaderuzuzeDelegate::addQuitShortcut(QWidget* window) {
    auto* action = new QAction(window);
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    const QKeySequence controlQ(Qt::CTRL | Qt::Key_Q);
    if (!keys.contains(controlQ)) keys.append(controlQ);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, &VaderuzuzeDelegate::requestQuit);
    window->addAction(action);
    return action;
}

void VaderuzuzeDelegate::commitData(QSessionManager& manager) {
    const auto reason = quitRefusal();
    if (!reason) return;
    if (manager.allowsInteraction()) {
        presenter_(QuitAlert{kAlertMessage, *reason, {kAlertButton}});
        manager.release();
    }
    manager.cancel();
}

void VaderuzuzeDelegate::stopCoordinator() {
    // First: a sign-in waiting for the browser or a running Gmail pass ends
    // at its next check instead of holding the exit.
    GmailSourceService::requestSharedStop();
    InboxCoordinator* coordinator = coordinator_.data();
    if (!coordinator) return;
    coordinator->stop();
    qCInfo(lifecycle).noquote() << "coordinator stopped, watching:" << (coordinator->isWatching() ? "yes" : "no");
}

}  // namespace vaderuzuze::ui
