// The line transport against a real child process (transport-peer): its
// limits, its deadline, end of file, closing and killing, and what the
// child is started with.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/stdio_transport.hpp"
#include "support/error.hpp"
#include "support_testing/descriptors.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "fake_agent.hpp"
#include "json_printing.hpp"

using namespace codex_inference;
using namespace std::chrono_literals;
using ErrorKind = InferenceError::Kind;

namespace {

using codex_inference::testing::failureOf;
using codex_inference::testing::inSeconds;

// Relies on Linux, where /proc has an entry for a process until it has been reaped.
bool processExists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Whether the process has gone and been reaped (a zombie keeps its entry).
bool waitUntilGone(pid_t pid) {
    // The pause stands in the loop's step, so the first look happens at once and a process already
    // gone costs no wait. After five seconds the answer is false.
    for (const auto until = BootClock::now() + 5s; BootClock::now() < until; std::this_thread::sleep_for(5ms)) {
        if (!processExists(pid)) return true;
    }
    return false;
}

// Repeats the condition every millisecond for up to five seconds. Running out of time is reported
// by the result alone and fails no test by itself, so the caller has to look at it.
template <typename Condition>
bool waitUntil(Condition condition) {
    for (const auto until = BootClock::now() + 5s; BootClock::now() < until; std::this_thread::sleep_for(1ms)) {
        if (condition()) return true;
    }
    return false;
}

// Gives each test its own root folder and starts the peer in a numbered workspace below it. The
// tests use the stored path to check that closing removes the workspace.
class StdioTransportTest : public ::testing::Test {
protected:
    // A fresh workspace for each start, as the agent factory makes one.
    std::string makeWorkspace() {
        // The number rises before use, so a test that starts two children gets "workspace-1" and
        // "workspace-2". The second start does not depend on what became of the first folder.
        const std::string path = root_ / ("workspace-" + std::to_string(++workspaces_));
        std::filesystem::create_directory(path);
        return path;
    }

    // The first argument selects the peer's behaviour. The stored workspace path is that of the
    // latest start; a later start overwrites it.
    std::unique_ptr<StdioTransport> start(const std::vector<std::string>& arguments) {
        workspace_ = makeWorkspace();
        return std::make_unique<StdioTransport>(TRANSPORT_PEER, arguments, workspace_);
    }

    // Takes the next message off the transport and expects a number under "pid" in it. That
    // message is used up, so the following receive returns what the peer sent after it.
    static pid_t processIDFrom(StdioTransport& transport) {
        const JSONValue message = transport.receive(inSeconds(5), {});
        return static_cast<pid_t>(message.member("pid")->numberValue().value());
    }

    support::testing::TemporaryFolder root_;
    std::string workspace_;
    int workspaces_ = 0;
};

}  // namespace

TEST_F(StdioTransportTest, AMessageOfExactly65536BytesIsWrittenWithItsLineFeed) {
    const std::string recorded = root_ / "recorded";
    // A JSON string whose text, quotes included, is 65,536 bytes.
    const JSONValue largest = std::string(65'534, 'x');
    // 65,534 letters and two quotes. The line feed does not count towards the limit, so 65,537
    // bytes go down the pipe in total.
    ASSERT_EQ(encodeJSON(largest).size(), 65'536u);
    auto transport = start({"record", recorded});
    transport->receive(inSeconds(5), {});  // ready
    transport->send(largest);
    // Closing comes before reading the file, so that the peer has ended and has written what it
    // received.
    transport->close();
    EXPECT_EQ(support::testing::readFile(recorded), encodeJSON(largest) + "\n");

    // One letter more gives 65,537 bytes with the quotes, the smallest size that must be refused.
    const JSONValue tooLarge = std::string(65'535, 'x');
    transport = start({"record", recorded});
    transport->receive(inSeconds(5), {});
    EXPECT_EQ(failureOf([&] { transport->send(tooLarge); }), ErrorKind::invalidRequest);
    transport->close();
    // The file has to exist, or the empty content below would prove nothing. It is the path of the
    // first run, so the peer also starts it afresh, and no part of the refused message has reached
    // it.
    EXPECT_TRUE(std::filesystem::exists(recorded));
    EXPECT_EQ(support::testing::readFile(recorded), "");
}

TEST_F(StdioTransportTest, EchoedMessagesComeBackEqual) {
    auto transport = start({"echo"});
    const JSONValue message = JSONValue::Object{{"id", 1}, {"method", "a/b"}, {"params", JSONValue::Array{"\u00E4\n", 0.5}}};
    transport->send(message);
    // A JSON null is a full message of its own; receive must hand it back like any other value and
    // not treat it as nothing received.
    transport->send(JSONValue(nullptr));
    EXPECT_EQ(transport->receive(inSeconds(5), {}), message);
    EXPECT_EQ(transport->receive(inSeconds(5), {}), JSONValue(nullptr));
    transport->close();
}

TEST_F(StdioTransportTest, TwoMessagesInOneWriteComeFromTwoCallsWithOneRead) {
    auto transport = start({"two"});
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"first\":1}"));
    // The count is taken after the first message. If it is unchanged after the second, that line
    // came out of the buffer without touching the pipe again.
    const std::size_t reads = transport->activity().reads;
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"second\":2}"));
    EXPECT_EQ(transport->activity().reads, reads);
    transport->close();
}

TEST_F(StdioTransportTest, ASplitMessageComesBackOnceItsLineFeedHasArrived) {
    auto transport = start({"split"});
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"text\":\"hello\"}"));
    // The count includes reads that found nothing, so it is a lower bound for the pieces and not
    // an exact number.
    EXPECT_GE(transport->activity().reads, 3u);
    transport->close();
}

TEST_F(StdioTransportTest, ALineGrowingPast262144BytesIsAViolation) {
    // "grow" sends its line feed in the very read that crosses the limit.
    for (const char* mode : {"grow", "flood"}) {
        SCOPED_TRACE(mode);
        auto transport = start({mode});
        // The ten seconds are there for the peer to send enough. The failure must be the
        // violation, not the deadline.
        EXPECT_EQ(failureOf([&] { transport->receive(inSeconds(10), {}); }), ErrorKind::protocolViolation);
        transport->close();
    }
}

TEST_F(StdioTransportTest, AnEmptyLineIsAViolationAndTheNextCallGoesOn) {
    auto transport = start({"empty-line"});
    // The failing call also consumes the empty line. If it stayed in the buffer, the next call
    // would fail on it again instead of returning the message behind it.
    EXPECT_EQ(failureOf([&] { transport->receive(inSeconds(5), {}); }), ErrorKind::protocolViolation);
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"after\":true}"));
    transport->close();
}

TEST_F(StdioTransportTest, APastDeadlineFailsEvenWithACompleteLineBuffered) {
    auto transport = start({"two"});
    // Takes the first of two lines that arrived together, which leaves the second complete in the
    // buffer for the calls below.
    transport->receive(inSeconds(5), {});
    const std::size_t reads = transport->activity().reads;
    EXPECT_EQ(failureOf([&] { transport->receive(BootClock::now() - 1ms, {}); }), ErrorKind::deadlineExceeded);
    // A deadline of this very moment counts as passed, because the clock has reached it by the
    // time receive compares.
    EXPECT_EQ(failureOf([&] { transport->receive(BootClock::now(), {}); }), ErrorKind::deadlineExceeded);
    // Neither failed call has read from the pipe, and the buffered line is still there for a call
    // with time left.
    EXPECT_EQ(transport->activity().reads, reads);
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"second\":2}"));
    transport->close();
}

TEST_F(StdioTransportTest, ASilentChildRunsIntoTheDeadline) {
    auto transport = start({"silent"});
    const auto before = BootClock::now();
    // The deadline is a point on the boot clock, not a duration. It is computed after the start
    // time was taken, so at least 100 ms must lie between that time and the failure.
    EXPECT_EQ(failureOf([&] { transport->receive(BootClock::now() + 100ms, {}); }), ErrorKind::deadlineExceeded);
    EXPECT_GE(BootClock::now() - before, 100ms);
    transport->close();
}

TEST_F(StdioTransportTest, APartialLineFollowedByExitIsALostTransport) {
    auto transport = start({"partial-exit"});
    // End of file, not the deadline: the child's end of the pipe is closed
    // here, so its exit is seen at once.
    EXPECT_EQ(failureOf([&] { transport->receive(inSeconds(2), {}); }), ErrorKind::transportLost);
    transport->close();
}

TEST_F(StdioTransportTest, LinesBufferedBeforeTheChildExitedAreStillReturned) {
    auto transport = start({"lines-exit"});
    const pid_t pid = processIDFrom(*transport);
    // No call is made on the transport during this wait, so the child must be reaped without one.
    ASSERT_TRUE(waitUntilGone(pid));
    // Sending fails at once as the child is gone, yet this must not spoil receiving: the two
    // buffered lines still come out in order, and the end of the stream is reported after them.
    EXPECT_EQ(failureOf([&] { transport->send(JSONValue(1)); }), ErrorKind::transportLost);
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"a\":1}"));
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"b\":2}"));
    EXPECT_EQ(failureOf([&] { transport->receive(inSeconds(5), {}); }), ErrorKind::transportLost);
    transport->close();
    EXPECT_EQ(transport->activity().terminateSignals, 0u);
    EXPECT_EQ(transport->activity().killSignals, 0u);
}

TEST_F(StdioTransportTest, CloseDuringASleepingReceiveFailsThatReceive) {
    auto transport = start({"silent"});
    std::optional<ErrorKind> failure;
    // The result is written on the receiving thread and looked at after the join, so it needs no
    // lock.
    std::thread receiver([&] { failure = failureOf([&] { transport->receive(inSeconds(30), {}); }); });
    ASSERT_TRUE(waitUntil([&] { return transport->activity().reads >= 2; }));  // it has paused once
    const auto before = BootClock::now();
    transport->close();
    receiver.join();
    EXPECT_EQ(failure, ErrorKind::transportLost);
    // Far below the 30 seconds the receive was given, so it was closing that ended it and not its
    // deadline.
    EXPECT_LT(BootClock::now() - before, 10s);
}

TEST_F(StdioTransportTest, AChildIgnoringSIGTERMIsKilledAfterHalfASecondAndReaped) {
    auto transport = start({"ignore-term"});
    const pid_t pid = processIDFrom(*transport);
    const std::string workspace = workspace_;
    const auto before = BootClock::now();
    transport->close();
    // The grace period is half a second; the bound is 50 ms lower to leave room for timing. A kill
    // without any wait would still fail here.
    EXPECT_GE(BootClock::now() - before, 450ms);
    EXPECT_EQ(transport->activity().terminateSignals, 1u);
    EXPECT_EQ(transport->activity().killSignals, 1u);
    EXPECT_TRUE(waitUntilGone(pid)) << "still in /proc: not killed, or a zombie";
    EXPECT_FALSE(std::filesystem::exists(workspace));
}

TEST_F(StdioTransportTest, AChildThatHasExitedGetsNoSignal) {
    auto transport = start({"pid-exit"});
    const pid_t pid = processIDFrom(*transport);
    // The child has to be reaped before closing. While it was still running, closing could rightly
    // send it a signal, and the counts below would not be zero.
    ASSERT_TRUE(waitUntilGone(pid));
    const std::string workspace = workspace_;
    transport->close();
    EXPECT_EQ(transport->activity().terminateSignals, 0u);
    EXPECT_EQ(transport->activity().killSignals, 0u);
    EXPECT_FALSE(std::filesystem::exists(workspace));
}

TEST_F(StdioTransportTest, AChildEndingOnEndOfInputIsClosedAndReaped) {
    auto transport = start({"pid-wait"});
    const pid_t pid = processIDFrom(*transport);
    const std::string workspace = workspace_;
    // A nested folder with a file in it: removing the workspace has to go all the way down, as a
    // plain removal fails on a folder that is not empty.
    std::filesystem::create_directories(workspace + "/inner/deeper");
    support::testing::writeFile(workspace + "/inner/deeper/file", "x");
    transport->close();
    // Only the kill is ruled out here. Whether a terminate signal was sent is left open.
    EXPECT_EQ(transport->activity().killSignals, 0u);
    EXPECT_TRUE(waitUntilGone(pid));
    EXPECT_FALSE(std::filesystem::exists(workspace));
}

TEST_F(StdioTransportTest, AfterCloseEveryCallFailsAndASecondCloseDoesNothing) {
    auto transport = start({"echo"});
    transport->close();
    // The counts after the first close are the reference, so the test holds whether or not that
    // close needed a signal.
    const StdioTransport::Activity after = transport->activity();
    transport->close();
    EXPECT_EQ(transport->activity().terminateSignals, after.terminateSignals);
    EXPECT_EQ(transport->activity().killSignals, after.killSignals);
    EXPECT_EQ(failureOf([&] { transport->send(JSONValue(1)); }), ErrorKind::transportLost);
    // The deadline is still ahead, so the failure has to come from the closed state.
    EXPECT_EQ(failureOf([&] { transport->receive(inSeconds(5), {}); }), ErrorKind::transportLost);
}

TEST_F(StdioTransportTest, TheChildSeesOnlyItsArgumentsEnvironmentWorkspaceAndThreeDescriptors) {
    // This process holds an open database and a descriptor that would be
    // inherited across exec, and blocks a signal on this thread; the child
    // must see none of it, nor this process's own environment.
    sigset_t usr1;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    ::setenv("VZ_TRANSPORT_TEST_SECRET", "must not leak", 1);
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "library.sqlite").c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    const int inheritable = ::open((root_ / "library.sqlite").c_str(), O_RDONLY);  // no O_CLOEXEC, on purpose
    ASSERT_GE(inheritable, 0);

    const std::string dumpFile = root_ / "dump.json";
    // A space, an empty argument, a letter outside ASCII and quotes would be split, dropped or
    // changed if the arguments passed through a shell or were joined into one line.
    const std::vector<std::string> arguments{"dump", dumpFile, "two words", "", "\u00FCmlaut", "--flag=\"x\""};
    auto transport = start(arguments);
    // Waits for the peer's word that the dump is written before the file is read.
    EXPECT_EQ(transport->receive(inSeconds(5), {}), decodeJSON("{\"dumped\":true}"));
    const JSONValue dump = decodeJSON(support::testing::readFile(dumpFile));
    transport->close();
    ::close(inheritable);
    sqlite3_close(database);
    ::unsetenv("VZ_TRANSPORT_TEST_SECRET");
    ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);

    // The program's own path comes first, followed by the arguments unchanged and in order.
    JSONValue::Array argv{TRANSPORT_PEER};
    for (const auto& argument : arguments) argv.emplace_back(argument);
    EXPECT_EQ(*dump.member("argv"), JSONValue(argv));
    // HOME is the one value carried over from this process. The comparison covers the whole
    // object, so the variable set above or any other extra one would make it fail.
    const JSONValue environment = JSONValue::Object{
        {"HOME", std::getenv("HOME")},
        {"PATH", "/usr/bin:/bin"},
        {"TMPDIR", workspace_},
        {"LANG", "en_US.UTF-8"},
    };
    EXPECT_EQ(*dump.member("environment"), environment);
    EXPECT_EQ(*dump.member("cwd"), JSONValue(workspace_));
    // Neither the database's descriptor nor the one opened without O_CLOEXEC may show up beside
    // the three standard ones.
    EXPECT_EQ(*dump.member("descriptors"), JSONValue(JSONValue::Array{0, 1, 2}));
    EXPECT_EQ(*dump.member("stderr"), JSONValue("/dev/null"));
    // This process ignores SIGPIPE; the child starts with the defaults.
    EXPECT_EQ(*dump.member("ignoredSignals"), JSONValue(JSONValue::Array()));
    // Blocked and ignored signals survive exec, so they have to be reset for the child; otherwise
    // SIGUSR1 would appear here and SIGPIPE in the list above.
    EXPECT_EQ(*dump.member("blockedSignals"), JSONValue(JSONValue::Array()));
}

TEST_F(StdioTransportTest, TheEnvironmentIsExactlyFourVariables) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Works out the variables without starting a child, so the folder named here need not exist.
    const auto environment = StdioTransport::environment("/tmp/ws");
    const std::map<std::string, std::string> expected{
        {"HOME", home}, {"PATH", "/usr/bin:/bin"}, {"TMPDIR", "/tmp/ws"}, {"LANG", "en_US.UTF-8"}};
    EXPECT_EQ(environment, expected);
}

TEST_F(StdioTransportTest, AFailedStartRemovesTheWorkspaceAndLeaksNoDescriptor) {
    const int before = support::testing::openDescriptorCount();
    const std::string workspace = makeWorkspace();
    support::testing::writeFile(workspace + "/left-over", "x");
    // The constructor itself fails, so no destructor runs for the transport. Removing the
    // workspace, with the file in it, and closing the pipes must happen on the way out of the
    // constructor.
    EXPECT_EQ(failureOf([&] { StdioTransport(root_ / "no-such-binary", {}, workspace); }), ErrorKind::transportLost);
    EXPECT_FALSE(std::filesystem::exists(workspace));
    EXPECT_EQ(support::testing::openDescriptorCount(), before);

    // A workspace that is not there cannot become the child's folder.
    EXPECT_EQ(failureOf([&] { StdioTransport(TRANSPORT_PEER, {"echo"}, root_ / "missing"); }), ErrorKind::transportLost);
    EXPECT_EQ(support::testing::openDescriptorCount(), before);
}

TEST_F(StdioTransportTest, WritingToAChildThatClosedItsInputIsALostTransport) {
    // The child is alive but takes nothing: the write fails with EPIPE, and
    // SIGPIPE does not end this process.
    auto transport = start({"close-stdin"});
    // The process ID is not needed; the call is there to hold back the send until the peer has
    // reported.
    processIDFrom(*transport);
    EXPECT_EQ(failureOf([&] { transport->send(JSONValue::Object{{"id", 1}}); }), ErrorKind::transportLost);
    transport->close();
}

TEST_F(StdioTransportTest, AStopRequestCancelsBeforeTheCallAndDuringAPause) {
    auto transport = start({"silent"});
    std::stop_source stopped;
    stopped.request_stop();
    // The stop was requested beforehand, so the call must end before its first read, as the count
    // of zero shows.
    EXPECT_THROW(transport->receive(inSeconds(5), stopped.get_token()), support::CancellationError);
    EXPECT_EQ(transport->activity().reads, 0u);

    std::stop_source stop;
    std::thread stopper([&] {
        // A second read means the receive has paused once. Should that never come, the wait gives
        // up after five seconds and the stop is requested all the same, so the receive below still
        // ends.
        waitUntil([&] { return transport->activity().reads >= 2; });
        stop.request_stop();
    });
    const auto before = BootClock::now();
    EXPECT_THROW(transport->receive(inSeconds(30), stop.get_token()), support::CancellationError);
    stopper.join();
    EXPECT_LT(BootClock::now() - before, 10s);
    transport->close();
}

TEST_F(StdioTransportTest, ALineNestedAsDeepAsTheBufferAllowsIsRead) {
    constexpr std::size_t kDepth = 131'000;  // 262,000 bytes, the line feed included
    auto transport = start({"deep", std::to_string(kDepth)});
    JSONValue value = transport->receive(inSeconds(30), {});
    std::size_t depth = 0;
    // Goes down in a loop instead of by recursion, so the depth costs this test no stack.
    for (const JSONValue* level = &value; level->arrayValue(); ++depth) {
        if (level->arrayValue()->empty()) {
            // Leaving the loop skips its step, so the innermost, empty array is counted here. For
            // [[]] the step counts the outer array and this line the inner one, which gives 2.
            ++depth;
            break;
        }
        level = &level->arrayValue()->front();
    }
    EXPECT_EQ(depth, kDepth);
    transport->close();
}
