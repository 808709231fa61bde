// The whole program's end, in child processes on the offscreen platform:
// the shell wired as the program wires it (driven through its standard
// input) and the program itself. A closed window keeps the process; every
// end, by the quit gate or by a termination signal, stops the coordinator
// and exits with success, also while a worker thread still runs.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "document_library/document_library_store.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WholeProgram : public ::testing::Test {
protected:
    // A watched inbox folder with one PDF, stored where the program's
    // default library lies.
    void watchInboxWithOnePDF() {
        fs::create_directories(home / "Eingang");
        std::ofstream(home / "Eingang/Rechnung.pdf") << "%PDF-1.4\n%%EOF\n";
        document_library::DocumentLibraryStore store(
            support::FileURL::fromPath(home / "data/Vaderuzuze/library.sqlite"));
        store.saveRoot(document_library::LibraryRoot(support::UUID::random(),
                                                     support::FileURL::fromPath(home / "Eingang", true),
                                                     document_library::LibraryRootRole::inbox, true, false));
    }

    void launch(const char* program) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.path()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString(home / "data"));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home / "config"));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home / "run"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_LOGGING_RULES", "vaderuzuze.lifecycle.info=true");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        process.setProcessEnvironment(environment);
        process.start(QString::fromUtf8(program), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Waits for a line of the child's standard output.
    bool awaitLine(const std::string& line, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            while (process.canReadLine()) {
                const std::string read = process.readLine().trimmed().toStdString();
                output += read + "\n";
                if (read == line) return true;
            }
            if (process.state() == QProcess::NotRunning) return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    void send(const std::string& command) {
        process.write((command + "\n").c_str());
        process.waitForBytesWritten(5000);
    }

    // The exit status once it ended; fails when it did not end in time.
    void expectSuccessfulEnd(bool stoppedLineExpected = true) {
        ASSERT_TRUE(process.waitForFinished(20000)) << output;
        output += process.readAllStandardOutput().toStdString();
        const std::string errors = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(process.exitCode(), 0) << errors;
        if (stoppedLineExpected) {
            EXPECT_NE(errors.find("coordinator stopped, watching: no"), std::string::npos) << errors;
        }
    }

    ~WholeProgram() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    support::testing::TemporaryFolder home;
    QProcess process;
    std::string output;
};

TEST_F(WholeProgram, HidingTheLastWindowKeepsTheProcessAndAQuitStopsTheCoordinator) {
    launch(SHELL_CHILD_PATH);
    ASSERT_TRUE(awaitLine("started")) << output;
    send("hide");
    ASSERT_TRUE(awaitLine("hidden")) << output;
    std::this_thread::sleep_for(300ms);
    send("ping");
    ASSERT_TRUE(awaitLine("pong")) << output;
    send("quit");
    ASSERT_TRUE(awaitLine("about to quit: watching=0")) << output;
    expectSuccessfulEnd();
}

TEST_F(WholeProgram, AQuitDuringAScanEndsWhileTheWorkerThreadStillRuns) {
    watchInboxWithOnePDF();
    launch(SHELL_CHILD_PATH);
    ASSERT_TRUE(awaitLine("started")) << output;
    send("scan-quit");
    ASSERT_TRUE(awaitLine("hooked")) << output;
    // A new document, settled long ago: the next passes take it in, and
    // the first step of its intake on the worker asks for the quit.
    std::ofstream(home / "Eingang/Neu.pdf") << "%PDF-1.4\n%%EOF\n";
    fs::last_write_time(home / "Eingang/Neu.pdf", fs::file_time_type::clock::now() - 1h);
    send("scan");
    ASSERT_TRUE(awaitLine("about to quit: watching=0")) << output;
    expectSuccessfulEnd();
}

TEST_F(WholeProgram, AQuitDuringARetryEnds) {
    watchInboxWithOnePDF();
    launch(SHELL_CHILD_PATH);
    ASSERT_TRUE(awaitLine("started")) << output;
    send("retry-quit");
    ASSERT_TRUE(awaitLine("retrying")) << output;
    ASSERT_TRUE(awaitLine("about to quit: watching=0")) << output;
    expectSuccessfulEnd();
}

TEST_F(WholeProgram, TerminationSignalsEndTheProgramWithoutTheGateButStopTheCoordinator) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        launch(VADERUZUZE_PATH);
        // The program opened its library: its start-up wiring ran.
        const fs::path library = home / "data/Vaderuzuze/library.sqlite";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(library) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(library));
        std::this_thread::sleep_for(500ms);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        expectSuccessfulEnd();
    }
}

}  // namespace
}  // namespace vaderuzuze
