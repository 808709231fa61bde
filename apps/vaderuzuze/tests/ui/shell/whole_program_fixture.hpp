#pragma once
// The program and the shell child that wires the shell as the program does,
// run as child processes on the offscreen platform with a temporary home,
// temporary XDG folders and the lifecycle log switched on, on a screen of
// 1280x800 as many people have.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "document_library/document_library_store.hpp"
#include "offscreen_screen.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze::testing {

class WholeProgram : public ::testing::Test {
protected:
    // A watched inbox folder with one PDF, stored where the program's
    // default library lies.
    void watchInboxWithOnePDF() {
        std::filesystem::create_directories(home / "Eingang");
        std::ofstream(home / "Eingang/Rechnung.pdf") << "%PDF-1.4\n%%EOF\n";
        document_library::DocumentLibraryStore store(
            support::FileURL::fromPath(home / "data/Vaderuzuze/library.sqlite"));
        store.saveRoot(document_library::LibraryRoot(support::UUID::random(),
                                                     support::FileURL::fromPath(home / "Eingang", true),
                                                     document_library::LibraryRootRole::inbox, true, false));
    }

    // The environment of every launch of one test: the same user.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.path()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString(home / "data"));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home / "config"));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home / "run"));
        environment.insert("QT_QPA_PLATFORM", offscreenWithScreen(QSize(1280, 800), home / "screen.json"));
        environment.insert("QT_LOGGING_RULES", "vaderuzuze.lifecycle.info=true");
        return environment;
    }

    void launch(const char* program) {
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        process.setProcessEnvironment(environment());
        process.start(QString::fromUtf8(program), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Waits for a line of the child's standard output, passing over the
    // lines before it; the limit only ends the wait for a line that never
    // comes, and a busy machine may take long for one that does.
    bool awaitLine(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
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

}  // namespace vaderuzuze::testing
