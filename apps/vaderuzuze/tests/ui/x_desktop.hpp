#pragma once
// A desktop as a person has one, for the tests that must see the screens
// the way such a person does: a real X server (Xvfb, on a display number
// it picks itself) with a small window manager (openbox) that frames,
// places and closes windows, and real fonts. No tray host runs on it.
// Both are child processes of the test, ended with it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace vaderuzuze::testing {

class XDesktop {
public:
    // Empty when the machine lacks Xvfb or openbox.
    static std::optional<std::string> missingProgram() {
        for (const char* program : {"Xvfb", "openbox", "wmctrl"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) return program;
        return std::nullopt;
    }

    // Starts the server at `width` x `height` and the window manager on it;
    // false (with the reason in `failure`) when either did not come up.
    bool start(int width, int height) {
        // The server names its display on the descriptor it is given,
        // once it takes connections.
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        if (!server_.waitForStarted(10000)) return fail("Xvfb did not start");
        // Generous: on a machine busy with other tests (two cores, four
        // at a time) the server and the manager have come up late.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server_.canReadLine()) {
            if (std::chrono::steady_clock::now() > deadline || server_.state() == QProcess::NotRunning)
                return fail("Xvfb named no display: " + server_.readAllStandardError().toStdString());
            server_.waitForReadyRead(100);
        }
        display_ = QStringLiteral(":") + QString::fromLatin1(server_.readLine()).trimmed();

        manager_.setProcessEnvironment(environment());
        manager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!manager_.waitForStarted(10000)) return fail("openbox did not start");
        // The manager is there once it answers as the desktop's manager.
        while (run("wmctrl", {QStringLiteral("-m")}) != 0) {
            if (std::chrono::steady_clock::now() > deadline || manager_.state() == QProcess::NotRunning)
                return fail("openbox never managed the screen: " + manager_.readAllStandardError().toStdString());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    ~XDesktop() {
        for (QProcess* process : {&manager_, &server_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    const QString& display() const { return display_; }
    const std::string& failure() const { return failure_; }

    // The environment of a program on this desktop, drawn by Qt's X
    // platform; no session bus, so no tray can be offered over one.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    // Runs a program against the desktop to its end; its exit code, -1 when
    // it could not run or took too long.
    int run(const char* program, const QStringList& arguments, QString* output = nullptr) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QString::fromLatin1(program), arguments);
        if (!process.waitForStarted(10000)) return -1;
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    bool fail(std::string why) {
        failure_ = std::move(why);
        return false;
    }

    QProcess server_;
    QProcess manager_;
    QString display_;
    std::string failure_;
};

}  // namespace vaderuzuze::testing
