// The whole program's start, in child processes on the offscreen platform
// with a temporary home: the library appears, the window "main" shows at
// its default size, showing it again starts nothing new, a later launch
// only brings the running one's window back, and a killed instance leaves
// no lock behind.
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "whole_program_fixture.hpp"

namespace vaderuzuze {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramLaunch : public testing::WholeProgram {
protected:
    // A later launch of the program for the same user; its exit code.
    int launchAgain() {
        QProcess again;
        again.setProcessEnvironment(environment());
        again.start(QString::fromUtf8(VADERUZUZE_PATH), {});
        EXPECT_TRUE(again.waitForStarted(10000));
        if (!again.waitForFinished(20000)) {
            again.kill();
            again.waitForFinished(5000);
            return -1;
        }
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
    }

    // Waits for a text in what the process wrote to its error channel.
    static bool awaitLog(QProcess& program, std::string& log, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            log += program.readAllStandardError().toStdString();
            if (log.find(text) != std::string::npos) return true;
            if (program.state() == QProcess::NotRunning) return false;
            program.waitForReadyRead(100);
        }
        return false;
    }

    // The process's inotify instances: one per file-system observer.
    static int inotifyInstances(qint64 pid) {
        int count = 0;
        for (const auto& descriptor : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code error;
            if (fs::read_symlink(descriptor.path(), error).string() == "anon_inode:inotify") ++count;
        }
        return count;
    }
};

TEST_F(ProgramLaunch, ShowingTheWindowAgainStartsNothingAndALaterLaunchShowsItAgain) {
    watchInboxWithOnePDF();
    launch(SHELL_CHILD_PATH);
    ASSERT_TRUE(awaitLine("started")) << output;
    // The start-up's pass found the inbox's PDF new; its follow-up takes
    // it in once it has settled, two seconds later or, on a busy machine,
    // later still. After that no pass is due: whatever comes is a start's.
    ASSERT_TRUE(awaitLine("scanned: 2")) << output;
    EXPECT_TRUE(fs::is_regular_file(home / "data/Vaderuzuze/library.sqlite"));
    EXPECT_TRUE(fs::is_regular_file(home / "run/Vaderuzuze/instance.lock"));
    send("window");
    ASSERT_TRUE(awaitLine("window: visible=1 size=1120x740")) << output;

    for (int round = 0; round < 3; ++round) {
        send("hide");
        ASSERT_TRUE(awaitLine("hidden")) << output;
        send("show");
        ASSERT_TRUE(awaitLine("started")) << output;
    }
    send("counts");
    ASSERT_TRUE(awaitLine("counts: startups=4 scans=2 watching=1")) << output;
    EXPECT_EQ(inotifyInstances(process.processId()), 1);

    // A later launch ends with success and the first shows its hidden
    // window, still with one coordinator watching.
    send("hide");
    ASSERT_TRUE(awaitLine("hidden")) << output;
    EXPECT_EQ(launchAgain(), 0);
    ASSERT_TRUE(awaitLine("shown from hidden")) << output;
    ASSERT_TRUE(awaitLine("started")) << output;
    send("counts");
    ASSERT_TRUE(awaitLine("counts: startups=5 scans=2 watching=1")) << output;
    EXPECT_EQ(inotifyInstances(process.processId()), 1);

    send("quit");
    ASSERT_TRUE(awaitLine("about to quit: watching=0")) << output;
    expectSuccessfulEnd();
}

TEST_F(ProgramLaunch, TheProgramStartsOnceAndAKilledOneLeavesNoLockBehind) {
    launch(VADERUZUZE_PATH);
    std::string log;
    ASSERT_TRUE(awaitLog(process, log, "start-up returned, watching: yes")) << log;
    EXPECT_NE(log.find("window main 1120x740"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(home / "data/Vaderuzuze/library.sqlite"));
    EXPECT_EQ(launchAgain(), 0);
    EXPECT_EQ(process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(10000));

    launch(VADERUZUZE_PATH);
    log.clear();
    ASSERT_TRUE(awaitLog(process, log, "start-up returned, watching: yes")) << log;
    EXPECT_EQ(launchAgain(), 0);
    EXPECT_EQ(process.state(), QProcess::Running);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
}  // namespace vaderuzuze
