/*
 * Assembles the running program and drives its start-up, window and quit. The process-wide setup
 * comes first, then the application object builds the coordinator, delegate, settings, window,
 * menus and tray icon. Building shows nothing: the first showing of the window queues the
 * start-up, which hands the coordinator to the delegate and the update gate and then starts it.
 * Quits from the window menu, the tray menu and a close without a tray all go through the
 * delegate, which may refuse them.
 */
#include "ui/shell/vaderuzuze_app.hpp"

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QCloseEvent>
#include <QMoveEvent>
#include <QShowEvent>

#include <csignal>
#include <utility>

#include "ui/shell/app_update_commands.hpp"
#include "ui/widgets/application_style.hpp"
#include "ui/widgets/screen_room.hpp"
#include "ui/shell/german_translations.hpp"
#include "ui/shell/inbox_menu.hpp"
#include "ui/shell/inbox_tray_icon.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/shell/termination_signals.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

namespace vaderuzuze::ui {
namespace {

// Off unless asked for (QT_LOGGING_RULES="vaderuzuze.lifecycle.info=true").
Q_LOGGING_CATEGORY(lifecycle, "vaderuzuze.lifecycle", QtWarningMsg)

QCoro::Task<> startThen(QPointer<VaderuzuzeApp> app, InboxCoordinator& coordinator,
                        std::function<void()> finished) {
    // The task begins running when called and goes on after the caller drops it. The weak pointer
    // and the callback are copies held by the coroutine, while the coordinator is only referenced.
    co_await coordinator.start();
    // The application object may have gone during the wait, and the callback uses it through a
    // plain pointer.
    if (app) finished();
}

}  // namespace

void prepareApplication(QApplication& application) {
    // The AI analysis writes to agent processes that may have exited: a
    // broken pipe must come back as a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt derives the default places of settings and application data from these two names, so they
    // must be set before the first such lookup, and changing them points it elsewhere.
    QApplication::setOrganizationName("Vaderuzuze");
    QApplication::setApplicationName("Vaderuzuze");
    // The tray and watching go on without a window.
    QApplication::setQuitOnLastWindowClosed(false);
    installGermanTranslations(application);
    useApplicationStyle(application);
    quitOnTerminationSignals();
}

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Vaderuzuze"));
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Without a handler the window simply closes. Closing only hides it, since it is not set to
    // delete itself, so it can be shown again later.
    if (closeHandler_ && !closeHandler_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    // Spontaneous events come from the window system, such as a restore after minimising. The
    // sizing happens only on the first real showing, so a size the user chose survives hiding and
    // showing again.
    if (!event->spontaneous() && !opened_) {
        opened_ = true;
        awaitingFrame_ = true;
        fitToTheScreen(false);
    }
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) emit shownFromHidden();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The manager places the window once it has framed it.
    if (awaitingFrame_ && event->spontaneous() && isFramed(*this)) {
        // Cleared first, so that a move event caused by the fitting itself does not start it
        // again.
        awaitingFrame_ = false;
        fitToTheScreen(true);
    }
}

// With 1024x600 free, the minimum becomes 940x600 and the window opens at 1024x600; with 1920x1040
// free it keeps 940x620 and 1120x740. The framed pass measures again and leaves a size that fits
// alone.
void MainWindow::fitToTheScreen(bool framed) {
    const QSize room = roomOnTheScreen(*this);
    // Has to come before the resize: the old minimum height of 620 would hold the window above a
    // free height of 600.
    setMinimumSize(kMinimumSize.boundedTo(room));
    // The user may have sized it meanwhile: only the first size gives way.
    if (!framed || size().width() > room.width() || size().height() > room.height())
        resize(kDefaultSize.boundedTo(room).expandedTo(minimumSize()));
    if (framed) keepInsideTheScreen(*this);
}

VaderuzuzeApp::VaderuzuzeApp() : VaderuzuzeApp(Collaborators{}) {}

// Members are initialised in the order the class declares them. The settings still read the tray
// check from the collaborators, and trayAvailable_ moves it out only afterwards; declared the
// other way round, the settings would get a moved-from function.
VaderuzuzeApp::VaderuzuzeApp(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      coordinator_(collaborators.coordinator ? std::move(collaborators.coordinator)
                                             : std::make_unique<InboxCoordinator>()),
      updates_(collaborators.updates ? *collaborators.updates : VaderuzuzeUpdates::shared()),
      delegate_(std::make_unique<VaderuzuzeDelegate>(updates_, std::move(collaborators.presenter),
                                                     std::move(collaborators.quit))),
      settings_(collaborators.settings ? std::move(collaborators.settings)
                                       : SettingsScene::applicationSettings(collaborators.trayAvailable)),
      window_(std::make_unique<MainWindow>()),
      trayAvailable_(std::move(collaborators.trayAvailable)) {
    InboxRowServices rowServices;
    // Profile panels of the window hold back this application's updates.
    rowServices.updates = &updates_;
    inboxView_ = new InboxView(*coordinator_, fileDialogFolderChooser(), fileDialogPDFChooser(),
                               std::move(rowServices));
    // The window takes ownership, so inboxView_ is valid only as long as the window is.
    window_->setCentralWidget(inboxView_);
    window_->setCloseHandler([this] { return windowMayClose(); });
    // Queued, so that the start-up runs from the event loop once the show event has been handled,
    // not in the middle of it.
    connect(window_.get(), &MainWindow::shownFromHidden, this,
            [this] { QMetaObject::invokeMethod(this, &VaderuzuzeApp::startUp, Qt::QueuedConnection); });

    auto* updateCommands = new AppUpdateCommands(updates_.updater(), window_.get());
    buildMenuBar(*updateCommands);

    InboxMenu::Actions actions{[this] { showMainWindow(); }, [this] { settings_.showSettings(window_.get()); },
                               [this] { delegate_->requestQuit(); }};
    inboxMenu_ = std::make_unique<InboxMenu>(*coordinator_, std::move(actions));
    // The tray icon is given the menu that inboxMenu_ provides, so it is built after it and
    // destroyed before it.
    trayIcon_ = std::make_unique<InboxTrayIcon>(*coordinator_, inboxMenu_->menu());

    connect(coordinator_.get(), &InboxCoordinator::isScanningChanged, this, [this] {
        // The signal reports both the beginning and the end of a scan; only the beginning counts,
        // so one full pass adds one.
        if (!coordinator_->isScanning()) return;
        ++scanPasses_;
        qCInfo(lifecycle) << "scan pass" << scanPasses_ << "began";
    });
}

VaderuzuzeApp::~VaderuzuzeApp() {
    // The screens go before the coordinator they read.
    trayIcon_.reset();
    inboxMenu_.reset();
    // Takes the view, the menu bar and the actions with it. The delegate and the settings, which
    // the window's handlers call, are still alive at this point.
    window_.reset();
}

void VaderuzuzeApp::buildMenuBar(AppUpdateCommands& updateCommands) {
    applicationMenu_ = window_->menuBar()->addMenu(QString::fromUtf8(kMenuTitle));
    applicationMenu_->addAction(updateCommands.checkForUpdates());

    settingsAction_ = applicationMenu_->addAction(QString::fromUtf8(InboxMenu::kSettings));
    settingsAction_->setShortcuts(settingsShortcuts());
    // The keys work only while the main window is the active one.
    settingsAction_->setShortcutContext(Qt::WindowShortcut);
    connect(settingsAction_, &QAction::triggered, this, [this] { settings_.showSettings(window_.get()); });
    applicationMenu_->addSeparator();

    // The one quit of the window: its keys and its menu entry.
    quitAction_ = delegate_->addQuitShortcut(window_.get());
    quitAction_->setText(QString::fromUtf8(InboxMenu::kQuit));
    // The menu reuses the action that already carries the quit keys. A second action with the same
    // keys in this window would make them ambiguous, and Qt would then trigger neither.
    applicationMenu_->addAction(quitAction_);
}

// Asked at each close, because a tray can come or go while the program runs. An empty check counts
// as no tray. When a quit is refused, the false returned here makes closeEvent ignore the close.
bool VaderuzuzeApp::windowMayClose() {
    if (trayAvailable_ && trayAvailable_()) return true;
    qCInfo(lifecycle) << "window closed without a tray: quitting";
    return delegate_->requestQuit();
}

void VaderuzuzeApp::showMainWindow() {
    // Showing a hidden window sends the event that leads to startUp; an already visible one gets
    // no such event and is only brought forward.
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void VaderuzuzeApp::startUp() {
    ++startUpRuns_;
    delegate_->setCoordinator(coordinator_.get());
    // Reads back what the line above has just set; swapped, the gate would receive null on the
    // first start-up.
    updates_.setCoordinator(delegate_->coordinator());
    qCInfo(lifecycle).noquote() << "start-up" << startUpRuns_ << "began, window" << window_->objectName()
                                << QStringLiteral("%1x%2").arg(window_->width()).arg(window_->height());
    // Runs on by itself; the coordinator reports its outcome.
    startThen(QPointer<VaderuzuzeApp>(this), *coordinator_, [this] {
        qCInfo(lifecycle) << "start-up returned, watching:" << (coordinator_->isWatching() ? "yes" : "no");
        // Sent after each wait that returns while this object lives, whether or not the
        // coordinator is watching; a listener that needs to know must ask it.
        emit startUpFinished();
    });
}

}  // namespace vaderuzuze::ui
