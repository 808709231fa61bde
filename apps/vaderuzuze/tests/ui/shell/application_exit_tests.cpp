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
#include "whole_program_fixture.hpp"

namespace vaderuzuze {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::WholeProgram;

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
        // The library of the run before would let the signal go out before
        // this run has its handlers.
        fs::remove_all(home / "data/Vaderuzuze");
        const fs::path library = home / "data/Vaderuzuze/library.sqlite";
        launch(VADERUZUZE_PATH);
        // The program opened its library: its start-up wiring ran.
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
