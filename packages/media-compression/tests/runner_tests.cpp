// The tool runner over real children: the fake tool as runner child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"
#include "support_testing/descriptors.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using testing::childCommand;
using testing::Json;
using testing::kFakeTool;

// All runner tests share this one const object, so a run must not depend on what an earlier one
// left behind.
const SystemPDFCompressionCommandRunner kRunner;

// The fake's counted output: 'a' + i % 26 at position i.
std::string countedBytes(std::int64_t count, std::int64_t from = 0) {
    // `i` is the absolute position, so a tail keeps the phase of the whole stream: `from`
    // 9,737,856 leaves 24 on division by 26 and starts with 'y'. With `from` at or beyond `count`
    // the result is empty.
    std::string bytes;
    for (std::int64_t i = from; i < count; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    return bytes;
}

TEST(SystemPDFCompressionCommandRunner, OutcomesOfFinishedTools) {
    // An empty expectedError marks a row that should succeed; the two expected streams are
    // compared for such rows alone.
    struct Case {
        const char* name;
        Json behaviour;
        double timeout;
        std::string expectedStdout, expectedStderr;  // when it succeeds
        std::string expectedError;                   // otherwise
    };
    // The fallback message, expected when neither stream holds anything but blanks, whether the
    // tool exits with a code or dies by a signal.
    const std::string failed = kFakeTool + " failed.";
    const Case cases[] = {
        {"exit 0 with standard error", {{"stdoutText", "pages: 3\n"}, {"stderrText", "warning: font\n"}}, 30,
         "pages: 3\n", "warning: font\n", ""},
        {"exit 3, silent", {{"exitCode", 3}}, 30, "", "", failed},
        {"blanks and a word on stderr", {{"stderrText", "  oops\n"}, {"exitCode", 1}}, 30, "", "", "oops"},
        {"both streams, trimmed and joined", {{"stdoutText", "\n out \n"}, {"stderrText", "err\n\n"}, {"exitCode", 2}},
         30, "", "", "out\nerr"},
        {"killed by a signal", {{"stderrText", " \n"}, {"killSignal", SIGKILL}}, 30, "", "", failed},
        {"timeout 0 fails on the first pass", {{"exitCode", 0}}, 0, "", "",
         kFakeTool + " timed out while compressing the PDF."},
    };
    support::testing::TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths check expectedError, so a wrong outcome shows either way: a failure row that
        // returns meets the comparison with "", and a success row that throws compares its message
        // with "".
        try {
            const auto result = kRunner.run(childCommand(c.behaviour, folder.path(), c.timeout));
            EXPECT_EQ(c.expectedError, "");
            EXPECT_EQ(result.stdoutText, c.expectedStdout);
            EXPECT_EQ(result.stderrText, c.expectedStderr);
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.description(), c.expectedError);
            // Timeout 0 is the mark of the one row that must report a timeout; the others that
            // throw must report a failed process.
            EXPECT_EQ(error.errorCase(), c.timeout == 0 ? PDFCompressionProcessorError::Case::processTimedOut
                                                        : PDFCompressionProcessorError::Case::processFailed);
        }
    }
}

// The limit applies to each stream by itself, and what is kept is the end of the output, where a
// tool's last messages stand.
TEST(SystemPDFCompressionCommandRunner, KeepsTheExactTailOfEachStream) {
    support::testing::TemporaryFolder folder;
    const auto result =
        kRunner.run(childCommand({{"stdoutBytes", 10'000'000}, {"stderrBytes", 300'000}}, folder.path()));
    // The size is asserted first, because a wrong limit would otherwise show up as nothing more
    // than two different hashes.
    ASSERT_EQ(result.stdoutText.size(), SystemPDFCompressionCommandRunner::diagnosticByteLimit);
    // Hashes keep a failure readable where comparing the strings would print 262,144 bytes. A tail
    // shifted by one byte changes every letter and so the hash.
    EXPECT_EQ(support::sha256Hex(result.stdoutText), support::sha256Hex(countedBytes(10'000'000, 10'000'000 - 262'144)));
    EXPECT_EQ(support::sha256Hex(result.stderrText), support::sha256Hex(countedBytes(300'000, 300'000 - 262'144)));

    // "ä" is two bytes; the tail starts inside it.
    const auto cut = kRunner.run(childCommand({{"stderrText", "\xC3\xA4"}, {"stderrBytes", 262'143}}, folder.path()));
    // The output is 2 + 262,143 bytes, one over the limit, so C3 is dropped and A4 is left alone.
    // That is invalid UTF-8 and becomes U+FFFD, three bytes, which makes the text two bytes longer
    // than the limit: the repair comes after the cut.
    EXPECT_EQ(cut.stderrText, "\xEF\xBF\xBD" + countedBytes(262'143));
}

TEST(SystemPDFCompressionCommandRunner, StartFailuresAndEmptyCommands) {
    support::testing::TemporaryFolder folder;
    // Counted after the folder exists, so that later differences come from the runner.
    const int before = support::testing::openDescriptorCount();
    try {
        // With no arguments there is no tool to start, which is reported as failedToCreateOutput
        // and not as a failed process.
        kRunner.run(PDFCompressionCommand({}, support::FileURL::fromPath(folder.path(), true), {}, 30));
        ADD_FAILURE() << "an empty command ran";
    } catch (const PDFCompressionProcessorError& error) {
        EXPECT_EQ(error.errorCase(), PDFCompressionProcessorError::Case::failedToCreateOutput);
    }
    EXPECT_EQ(support::testing::openDescriptorCount(), before);

    // The first pair has a real tool but no working folder, the second a real folder but no tool.
    // Both end in ENOENT, so one expectation fits both.
    for (const auto& [cwd, tool] : {std::pair{folder / "missing", kFakeTool}, std::pair{folder.path(), folder / "none"}}) {
        PDFCompressionCommand command({tool, "{}"}, support::FileURL::fromPath(cwd, true), {}, 30);
        try {
            kRunner.run(command);
            ADD_FAILURE() << "started without " << cwd << " " << tool;
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.errorCase(), PDFCompressionProcessorError::Case::processFailed);
            // The description is the system's error text, which tells a tool that could not start
            // from one that ran and failed.
            EXPECT_EQ(error.description(), support::errnoDescription(ENOENT));
        }
    }
    EXPECT_EQ(support::testing::openDescriptorCount(), before);
}

TEST(SystemPDFCompressionCommandRunner, ChildGetsExactlyTheCommandsEnvironmentDescriptorsAndDefaults) {
    support::testing::TemporaryFolder folder;
    const std::string log = folder / "log.json";
    // Descriptors a careless caller leaves inheritable, one of them locked.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so it would survive exec. A flock belongs to the open file
    // description, and a child that inherited it would hold the lock even after this process
    // closes its own descriptor.
    const int locked = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
    // A calling thread that blocks SIGTERM, in a process that ignores SIGPIPE.
    sigset_t term, previousMask;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &previousMask);
    // Ignored signals and the signal mask both pass through exec, so the child has default values
    // here only if they are reset for it.
    const auto previousPipe = ::signal(SIGPIPE, SIG_IGN);
    // 002 differs from the 0077 expected in the child, so an inherited mask would be noticed.
    const mode_t previousUmask = ::umask(002);

    // The space and the umlaut show that arguments and values arrive as they are, without being
    // split or re-encoded.
    PDFCompressionCommand command({kFakeTool, Json{{"log", log}}.dump(), "zwei Wörter"},
                                  support::FileURL::fromPath(folder.path(), true),
                                  {{"LANG", "de_DE.UTF-8"}, {"HOME", "/home/x y"}}, 30);
    kRunner.run(command);

    ::umask(previousUmask);
    ::signal(SIGPIPE, previousPipe);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(inheritable);
    ::close(locked);

    const Json logged = testing::readLog(log);
    // TMPDIR, the one entry the runner sets, names a folder of the run's own.
    ASSERT_EQ(logged["environment"].size(), 3U);
    // The log is expected in the order HOME, LANG, TMPDIR, although the command names LANG first.
    EXPECT_EQ(logged["environment"][0], "HOME=/home/x y");
    EXPECT_EQ(logged["environment"][1], "LANG=de_DE.UTF-8");
    const std::string temporary = logged["environment"][2].get<std::string>();
    EXPECT_TRUE(temporary.starts_with("TMPDIR=/tmp/vaderuzuze-tool-")) << temporary;
    // Seven characters are "TMPDIR=", so the rest is the path. The check comes after run() has
    // returned, when the folder must be gone.
    EXPECT_FALSE(std::filesystem::exists(temporary.substr(7))) << "the run's temporary folder stayed";
    EXPECT_EQ(logged["argv"], Json::array({kFakeTool, Json{{"log", log}}.dump(), "zwei Wörter"}));
    EXPECT_EQ(logged["cwd"], folder.path());
    // Just the standard streams: neither the inheritable descriptor nor the locked one reached the
    // child.
    EXPECT_EQ(logged["descriptors"], Json::array({0, 1, 2}));
    EXPECT_EQ(logged["umask"], "0077");
    // SIGTERM is blocked in the calling thread, yet the child must start with an empty mask, or a
    // polite termination would stay pending.
    EXPECT_EQ(logged["blockedSignals"], "0000000000000000");
    // Signals 1 to 31; glibc keeps its own above them.
    EXPECT_EQ(std::stoull(logged["ignoredSignals"].get<std::string>(), nullptr, 16) & 0x7FFF'FFFFULL, 0U);
    // The child leads its own process group, so a signal to the group reaches its descendants but
    // not this process.
    EXPECT_EQ(logged["processGroup"], logged["pid"]);
    // umask() can be read only by setting it, so the same value is set again and the returned one
    // compared.
    EXPECT_EQ(::umask(previousUmask), previousUmask) << "the application's umask was touched";
}

TEST(SystemPDFCompressionCommandRunner, CancellingTheTaskStopsAToolThatIgnoresSIGTERM) {
    support::testing::TemporaryFolder folder;
    const std::string log = folder / "log.json";
    // Cancelled only once the tool ignores SIGTERM: before that, the first
    // SIGTERM would end it and the waits for it would not be needed.
    const testing::ToolReadySignal ignoring(folder / "ignoring");
    std::stop_source task;
    std::chrono::steady_clock::time_point cancelledAt;
    // run() blocks the test's thread, so another one has to cancel. The readiness check is an
    // EXPECT so that the stop is still requested after it fails, and run() can end.
    std::thread canceller([&] {
        EXPECT_TRUE(ignoring.await()) << "the tool never came to ignore SIGTERM";
        cancelledAt = std::chrono::steady_clock::now();
        task.request_stop();
    });
    // run() takes no token; the scope is what makes the task's token current on this thread, so it
    // must exist before the call.
    support::CancellationScope scope(task.get_token());
    // The run's own timeout lies beyond the tool's sleep: only the
    // cancellation ends it.
    EXPECT_THROW(kRunner.run(childCommand(
                     {{"log", log}, {"ignoreTerm", true}, {"ready", ignoring.path()}, {"sleepSeconds", 600}},
                     folder.path(), 1200)),
                 support::CancellationError);
    const auto ended = std::chrono::steady_clock::now();
    // cancelledAt is a plain variable written by the other thread; joining before the subtraction
    // rules out a data race.
    canceller.join();
    const double seconds = std::chrono::duration<double>(ended - cancelledAt).count();
    // The child's 0.1 s and the group's 1 s after SIGTERM come first; then
    // SIGKILL, long before the tool's own sleep would have ended.
    EXPECT_GE(seconds, 1.1) << "the termination waits were skipped";
    EXPECT_LT(seconds, 60.0) << "the tool was waited for instead of killed";
    // The tool's own end is not enough: nothing may remain in its process group.
    EXPECT_TRUE(testing::groupGone(testing::readLog(log)["processGroup"].get<pid_t>()));
}

// The rule is 60 seconds plus 2 per page, at most 1,200: 569 pages give 60 + 1,138 = 1,198, and
// 570 reach the cap. Negative counts are treated as 0, and INT64_MAX must not overflow when
// doubled.
TEST(PDFCompressionTimeout, GrowsWithThePagesUpToTwentyMinutes) {
    const std::pair<std::int64_t, double> cases[] = {
        {-5, 60}, {0, 60}, {1, 62}, {100, 260}, {569, 1198}, {570, 1200}, {571, 1200}, {INT64_MAX, 1200}, {INT64_MIN, 60}};
    for (const auto& [pages, seconds] : cases) EXPECT_EQ(PDFCompressionTimeout::seconds(pages), seconds) << pages;
}

// Names must match exactly, case included: "home" is dropped beside HOME, and LC_CTYPE beside
// LC_ALL.
TEST(PDFCompressionProcessEnvironment, KeepsOnlyTheSixHarmlessEntries) {
    const PDFCompressionEnvironment from = {
        {"PATH", "/usr/bin"}, {"GS_LIB", "/evil"}, {"LD_PRELOAD", "/evil.so"}, {"HOME", "/home/a"},
        {"TMPDIR", "/tmp"},   {"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C"}, {"USER", "a"}, {"LOGNAME", "a"},
        {"home", "/x"},       {"LC_CTYPE", "C"}};
    EXPECT_EQ(PDFCompressionProcessEnvironment::sanitized(from),
              (PDFCompressionEnvironment{{"HOME", "/home/a"}, {"TMPDIR", "/tmp"}, {"LANG", "de_DE.UTF-8"},
                                         {"LC_ALL", "C"}, {"USER", "a"}, {"LOGNAME", "a"}}));
}

TEST(PDFCompressionCancellationContext, DisabledCurrentTaskAndAnyCallback) {
    EXPECT_FALSE(PDFCompressionCancellationContext::disabled().isCancelled());
    std::stop_source task;
    support::CancellationScope scope(task.get_token());
    const auto context = PDFCompressionCancellationContext::currentTask();
    bool seenElsewhere = false;
    // Requested after the context was made, so the context has to follow the token and not a value
    // copied at the start.
    task.request_stop();
    // The new thread has no CancellationScope, so the context must carry the token it captured on
    // the creating thread.
    std::thread([&] { seenElsewhere = context.isCancelled(); }).join();
    EXPECT_TRUE(seenElsewhere);
    EXPECT_TRUE(PDFCompressionCancellationContext([] { return true; }).isCancelled());
}

}  // namespace
}  // namespace media_compression
