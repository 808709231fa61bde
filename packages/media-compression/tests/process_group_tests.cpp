// Process groups of real tool processes: whatever a tool leaves behind is
// stopped, and every case ends with no process of the group in /proc.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/process_pipe_pair.hpp"
#include "media_compression/spawned_pdf_process.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using testing::childCommand;
using testing::Json;
using testing::kFakeTool;

TEST(ToolProcessGroups, MembersLeftAfterASuccessfulExitFailTheRunAndAreStopped) {
    struct Case {
        const char* name;
        Json member;
        double minimumSeconds;  // the SIGKILL comes only after a second
    };
    const Case cases[] = {
        {"a member that ignores SIGTERM", {{"seconds", 600}, {"ignoreTerm", true}}, 1.0},
        {"a member that ends at once on SIGTERM", {{"seconds", 600}, {"ignoreTerm", false}}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::testing::TemporaryFolder folder;
        const std::string log = folder / "log.json";
        const auto start = std::chrono::steady_clock::now();
        try {
            // The run's own timeout lies beyond the member's life, so that a
            // run waiting for the member, not stopping it, outlasts the bound.
            SystemPDFCompressionCommandRunner().run(
                childCommand({{"log", log}, {"groupMember", c.member}}, folder.path(), 1200));
            ADD_FAILURE() << "a tool that left a group member succeeded";
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.description(), kFakeTool + " process cleanup did not complete safely.");
        }
        const double seconds = testing::secondsSince(start);
        EXPECT_GE(seconds, c.minimumSeconds);
        // Stopped, not waited for: the member would live ten minutes. A
        // busy machine may take its time over the stop itself.
        EXPECT_LT(seconds, 60.0);
        EXPECT_TRUE(testing::groupGone(testing::readLog(log)["processGroup"].get<pid_t>()));
    }
}

TEST(ToolProcessGroups, AGrandchildHoldingStandardOutputRunsIntoTheDeadline) {
    support::testing::TemporaryFolder folder;
    const std::string log = folder / "log.json";
    const auto start = std::chrono::steady_clock::now();
    try {
        SystemPDFCompressionCommandRunner().run(
            childCommand({{"log", log}, {"grandchildHoldsStdout", 600}}, folder.path(), 1.0));
        ADD_FAILURE() << "the run ended while the pipe was open";
    } catch (const PDFCompressionProcessorError& error) {
        EXPECT_EQ(error.errorCase(), PDFCompressionProcessorError::Case::processTimedOut);
    }
    const double seconds = testing::secondsSince(start);
    EXPECT_GE(seconds, 1.0);
    // Ended at the deadline, not when the grandchild lets go ten minutes on.
    EXPECT_LT(seconds, 60.0);
    EXPECT_TRUE(testing::groupGone(testing::readLog(log)["processGroup"].get<pid_t>()));
}

TEST(ToolProcessGroups, AChildThatCannotBeReapedGoesToTheBackgroundReaper) {
    support::testing::TemporaryFolder folder;
    ProcessPipePair pipes;
    SpawnedPDFProcess process;
    process.spawn(childCommand({{"exitCode", 0}}, folder.path()), pipes);
    while (!process.exitStatusWithoutReaping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::optional<int> status;
    const ProcessWait neverReaps = [](pid_t, int*, int) { return pid_t{0}; };
    EXPECT_TRUE(process.finishAndReapAfterGroupCleanup(status, {}, systemProcessSignal(), neverReaps));
    EXPECT_FALSE(status);
    EXPECT_EQ(::kill(process.pid, 0), 0) << "gone before the background reaper ran";

    // It looks once a second; the bound is for a reaper that never does.
    const auto start = std::chrono::steady_clock::now();
    while (PDFProcessReaper::pendingCount() > 0 && testing::secondsSince(start) < 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(PDFProcessReaper::pendingCount(), 0U);
    EXPECT_EQ(::kill(process.pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ToolProcessGroups, GroupListingReadsTheGroupAfterTheLastParenthesis) {
    // A command name with blanks and ")": the fields must be read after the
    // last parenthesis, or the group id comes from the name.
    support::testing::TemporaryFolder folder;
    const std::string strange = folder / "a) b (c";
    std::filesystem::copy_file(kFakeTool, strange);
    ProcessPipePair pipes;
    SpawnedPDFProcess process;
    process.spawn(PDFCompressionCommand({strange, Json{{"sleepSeconds", 5}}.dump()},
                                        support::FileURL::fromPath(folder.path(), true), {}, 30),
                  pipes);
    EXPECT_EQ(process.processGroupMembership(), SpawnedPDFProcess::ProcessGroupMembership::leaderOnly);
    const auto members = processGroupMembers(process.pid);
    ASSERT_TRUE(members);
    EXPECT_EQ(*members, std::vector<pid_t>{process.pid});
    std::optional<int> status;
    process.terminateAndReap(status);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, SIGTERM);
    EXPECT_TRUE(testing::groupGone(process.pid));
}

}  // namespace
}  // namespace media_compression
