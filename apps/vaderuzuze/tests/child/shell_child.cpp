// The application's shell as the program wires it (coordinator, delegate,
// shared update gate, main window, quit keys, termination signals), driven
// by lines on standard input so that a test can act where no user can
// reach an offscreen window:
//   hide       hides the main window (the last one)
//   show       shows it again as the menu and a second launch do
//   counts     answers "counts: startups=<n> scans=<n> watching=<0|1>"
//   window     answers "window: visible=<0|1> size=<w>x<h>"
// Like the program it takes the single-instance lock first (a later launch
// ends with 0 at once) and shows its window when a later launch asks;
// each showing from hidden reports "shown from hidden".
//   ping       answers "pong"
//   quit       requests a quit through the gate
//   scan-quit  makes the first step of a scan on the worker thread request
//              a quit and then keep the thread busy for a second
//   scan       starts a full scan
//   retry-quit retries the first waiting item and requests a quit during
//              the retry's wait for an unchanged file
//   gmail-signin  starts a Gmail sign-in through the application's service;
//              its browser reports "browser asked" and never answers
//   gmail-fetch   fetches Gmail into the watched folder $HOME/Eingang
// The Gmail commands need VZ_GMAIL_PROVIDER: fake-google's provider file,
// which the application's Gmail service is then made with (tokens in
// memory, the database where the program keeps it).
// It reports "started" each time a start-up's wait for the coordinator's
// start returned, "scanned: <n>" each time the coordinator's nth scan pass
// ended, and
// "about to quit: watching=<0|1>" after the delegate's own handler of the
// end ran.
// One thing differs from the program: the watch timer's period is a day,
// so that no timer pass falls within a test however slow the machine is;
// the passes a test sees are those of the start-up, its follow-up and the
// commands.
#include <QApplication>
#include <QCoroTask>
#include <QMainWindow>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "coordinator/mail/gmail_source_service.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "coordinator/watching/watch_environment.hpp"
#include "inbox_coordinator_testing.hpp"
#include "mail_intake/gmail_tokens.hpp"
#include "mail_intake/in_memory_credential_store.hpp"
#include "support/date.hpp"
#include "support/json.hpp"
#include "ui/shell/single_instance.hpp"
#include "ui/shell/vaderuzuze_app.hpp"

namespace {

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const std::string kGmailClientID = "vz-exit.apps.googleusercontent.com";

// The application's Gmail service against the Google of the provider file.
void playGoogle(const char* providerPath) {
    std::FILE* file = std::fopen(providerPath, "rb");
    if (file == nullptr) return;
    std::string text;
    char chunk[4096];
    for (std::size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    const support::Json provider = support::decodeJson(text);
    auto environment = vaderuzuze::GmailSourceEnvironment::production();
    environment.transport.certificateAuthorityFile = support::requireString(provider, "caFile");
    for (const auto& entry : support::arrayValue(support::requireObjectValue(provider, "connectTo"), "connectTo"))
        environment.transport.connectTo.push_back(support::stringValue(entry, "connectTo"));
    for (const auto& entry : support::arrayValue(support::requireObjectValue(provider, "resolve"), "resolve"))
        environment.transport.resolve.push_back(support::stringValue(entry, "resolve"));
    auto credentials = std::make_shared<mail_intake::InMemoryCredentialStore>();
    credentials->save(mail_intake::GmailTokens::fromJson(provider.at("tokens")), kGmailClientID);
    environment.credentials = credentials;
    environment.openURL = [](const std::string&) {
        report("browser asked");
        return true;
    };
    vaderuzuze::GmailSourceService::configureShared(std::move(environment));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vaderuzuze::ui::prepareApplication(application);

    vaderuzuze::ui::SingleInstance instance;
    if (instance.role() == vaderuzuze::ui::SingleInstance::Role::later) return 0;

    if (const char* provider = std::getenv("VZ_GMAIL_PROVIDER")) playGoogle(provider);

    vaderuzuze::ui::VaderuzuzeApp shell;
    QObject::connect(&instance, &vaderuzuze::ui::SingleInstance::showRequested, &shell,
                     &vaderuzuze::ui::VaderuzuzeApp::showMainWindow);
    QObject::connect(&shell.window(), &vaderuzuze::ui::MainWindow::shownFromHidden,
                     [] { report("shown from hidden"); });
    vaderuzuze::InboxCoordinator& coordinator = shell.coordinator();
    vaderuzuze::ui::VaderuzuzeDelegate& delegate = shell.delegate();
    QMainWindow& window = shell.window();
    // Connected after the delegate's own: runs once the coordinator stopped.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&coordinator] {
        report(std::string("about to quit: watching=") + (coordinator.isWatching() ? "1" : "0"));
    });

    QObject::connect(&shell, &vaderuzuze::ui::VaderuzuzeApp::startUpFinished, [] { report("started"); });
    QObject::connect(&coordinator, &vaderuzuze::InboxCoordinator::isScanningChanged, [&coordinator] {
        static int ended = 0;
        if (!coordinator.isScanning()) report("scanned: " + std::to_string(++ended));
    });
    vaderuzuze::WatchEnvironment watching = vaderuzuze::WatchEnvironment::standard();
    watching.timerPeriod = std::chrono::hours(24);
    vaderuzuze::InboxCoordinatorTesting(coordinator).setWatchEnvironment(std::move(watching));
    shell.showMainWindow();

    std::optional<QCoro::Task<>> running;
    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            commands.setEnabled(false);
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "hide") {
                window.hide();
                report("hidden");
            } else if (command == "show") {
                shell.showMainWindow();
                report("shown");
            } else if (command == "counts") {
                report("counts: startups=" + std::to_string(shell.startUpRuns()) +
                       " scans=" + std::to_string(shell.scanPasses()) +
                       " watching=" + (coordinator.isWatching() ? "1" : "0"));
            } else if (command == "window") {
                report("window: visible=" + std::string(window.isVisible() ? "1" : "0") +
                       " size=" + std::to_string(window.width()) + "x" + std::to_string(window.height()));
            } else if (command == "ping") {
                report("pong");
            } else if (command == "quit") {
                delegate.requestQuit();
            } else if (command == "scan-quit") {
                coordinator.setScanStepHook([&delegate](vaderuzuze::InboxCoordinator::ScanStep) {
                    static std::atomic<bool> once{false};
                    if (once.exchange(true)) return;
                    QMetaObject::invokeMethod(&delegate, [&delegate] { delegate.requestQuit(); },
                                              Qt::QueuedConnection);
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                });
                report("hooked");
            } else if (command == "scan") {
                running.emplace(coordinator.refresh(support::Date::now(), true));
            } else if (command == "gmail-signin") {
                running.emplace(vaderuzuze::sharedGmailSignIn()->connect(kGmailClientID, ""));
            } else if (command == "gmail-fetch") {
                auto& settings = vaderuzuze::ObservedSettings::shared();
                settings.setValue(vaderuzuze::gmail_keys::clientID, QString::fromStdString(kGmailClientID));
                settings.setValue(vaderuzuze::gmail_keys::directory,
                                  QString::fromUtf8(std::getenv("HOME")) + QStringLiteral("/Eingang"));
                running.emplace(coordinator.fetchMail(true));
            } else if (command == "retry-quit") {
                for (const auto& item : coordinator.items()) {
                    if (!coordinator.canRetry(item)) continue;
                    running.emplace(coordinator.retry(item));
                    report("retrying");
                    QTimer::singleShot(500, &delegate, [&delegate] { delegate.requestQuit(); });
                    break;
                }
            }
        }
    });
    return application.exec();
}
