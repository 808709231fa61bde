// Pinned executables on real copies of the fake tool and of Ghostscript.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_executable_lease.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/process_pipe_pair.hpp"
#include "media_compression/spawned_pdf_process.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using testing::Json;

constexpr const char* kGhostscript = "/usr/local/bin/gs";

void appendByte(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

std::string captureFailure(const std::string& path, const PDFCompressionContentRevision& revision,
                           const std::function<void()>& afterHash = {}) {
    try {
        PDFCompressionExecutableLease::capture(support::FileURL::fromPath(path), revision, "mupdf", afterHash);
        return "";
    } catch (const PDFCompressionProcessorError& error) {
        return error.description();
    }
}

// The fake mutool in `folder` doing `behaviour`, pinned as planned, and its
// "-v" run started through the pin.
struct PinnedFake {
    std::string path;
    std::shared_ptr<const PDFCompressionExecutableLease> lease;
    PDFCompressionCommand command;

    explicit PinnedFake(const support::testing::TemporaryFolder& folder, const Json& behaviour = Json::object())
        : path(testing::installFakeTool(folder.path(), "mutool", behaviour)),
          lease(PDFCompressionExecutableLease::capture(support::FileURL::fromPath(path), testing::revisionOf(path),
                                                       "mupdf")),
          command(PDFCompressionCommand({"mutool", "-v"}, support::FileURL::fromPath(folder.path(), true), {}, 30)
                      .bindingExecutable(lease)) {}
};

TEST(PDFCompressionExecutableLease, LeasedToolsRunTheirPinnedFile) {
    support::testing::TemporaryFolder folder;
    const std::string log = folder / "log.json";
    const std::string mutool = testing::installFakeTool(folder.path(), "mutool", {{"log", log}});
    const auto lease =
        PDFCompressionExecutableLease::capture(support::FileURL::fromPath(mutool), testing::revisionOf(mutool), "mupdf");
    const auto command = PDFCompressionCommand({"mutool", "-v"}, support::FileURL::fromPath(folder.path(), true),
                                               testing::toolEnvironment(), 30)
                             .bindingExecutable(lease);
    EXPECT_EQ(command.arguments[0], mutool);
    const auto result = SystemPDFCompressionCommandRunner().run(command);
    EXPECT_EQ(result.stderrText, "mutool version 1.28.0\n");
    const Json logged = testing::readLog(log);
    EXPECT_EQ(logged["exeDevice"].get<std::uint64_t>(), lease->identity().device);
    EXPECT_EQ(logged["exeInode"].get<std::uint64_t>(), lease->identity().inode);
    EXPECT_EQ(logged["argv"][0], mutool);
    EXPECT_EQ(logged["descriptors"], Json::array({0, 1, 2, 3}));

    // The real Ghostscript, pinned the same way.
    const std::string gs = folder / "gs";
    std::filesystem::copy_file(kGhostscript, gs);
    const auto gsLease =
        PDFCompressionExecutableLease::capture(support::FileURL::fromPath(gs), testing::revisionOf(gs), "ghostscript");
    const auto version = SystemPDFCompressionCommandRunner().run(
        PDFCompressionCommand({"gs", "--version"}, support::FileURL::fromPath(folder.path(), true),
                              testing::toolEnvironment(), 30)
            .bindingExecutable(gsLease));
    EXPECT_EQ(version.stdoutText, "10.08.0\n");
}

TEST(PDFCompressionExecutableLease, AToolThatEndsAtOnceIsNotTakenForAnotherBinary) {
    // A tool that is gone before the proof looks has no executable link any
    // more; it was started through the pinned descriptor all the same.
    support::testing::TemporaryFolder folder;
    const PinnedFake fake(folder);
    for (int run = 0; run < 40; ++run) {
        ProcessPipePair pipes;
        SpawnedPDFProcess process;
        // The proof comes only after the tool has surely ended.
        process.spawnSuspended(fake.command, pipes, *fake.lease, [run](const PDFCompressionExecutableLease& pinned, pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(run % 2 == 0 ? 0 : 30));
            return pinned.mappedExecutableIdentity(pid);
        });
        while (!process.exitStatusWithoutReaping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::optional<int> status;
        EXPECT_FALSE(process.finishAndReapAfterGroupCleanup(status));
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << run;
    }
}

TEST(PDFCompressionExecutableLease, RefusesEveryChangeSincePlanning) {
    struct Case {
        const char* name;
        // Prepares the file at the path and returns the revision planned.
        std::function<PDFCompressionContentRevision(const std::string& path)> prepare;
        std::function<void(const std::string& path)> afterHash;
        std::string expected;
    };
    const std::string afterPlanning = "mupdf executable changed after planning";
    const std::string whileBinding = "mupdf executable changed while binding";
    const Case cases[] = {
        {"the same bytes at a new inode",
         [](const std::string& path) {
             auto revision = testing::revisionOf(path);
             std::filesystem::copy_file(path, path + ".new");
             std::filesystem::rename(path + ".new", path);
             return revision;
         },
         {}, afterPlanning},
        {"one byte appended",
         [](const std::string& path) {
             auto revision = testing::revisionOf(path);
             appendByte(path);
             return revision;
         },
         {}, afterPlanning},
        {"a shell script",
         [](const std::string& path) {
             support::testing::writeFile(path, "#!/bin/sh\nexec /usr/bin/mutool \"$@\"\n");
             return testing::revisionOf(path);
         },
         {}, afterPlanning},
        {"a sparse file one byte over 512 MiB",
         [](const std::string& path) {
             EXPECT_EQ(::truncate(path.c_str(), 536'870'913), 0);
             return testing::revisionOf(path, std::string(64, '0'));
         },
         {}, afterPlanning},
        {"another digest",
         [](const std::string& path) {
             auto revision = testing::revisionOf(path);
             revision.contentDigest = std::string(64, 'f');
             return revision;
         },
         {}, whileBinding},
        {"growth after hashing", [](const std::string& path) { return testing::revisionOf(path); },
         [](const std::string& path) { appendByte(path); }, whileBinding},
        {"an empty digest",
         [](const std::string& path) {
             auto revision = testing::revisionOf(path);
             revision.contentDigest.clear();
             return revision;
         },
         {}, "mupdf executable identity is unavailable"},
        {"a missing file",
         [](const std::string& path) {
             auto revision = testing::revisionOf(path);
             std::filesystem::remove(path);
             return revision;
         },
         {}, "mupdf executable could not be opened"},
        {"a link in place of the file",
         [](const std::string& path) {
             auto revision = testing::revisionOf(path);
             std::filesystem::rename(path, path + ".real");
             std::filesystem::create_symlink(path + ".real", path);
             return revision;
         },
         {}, "mupdf executable could not be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::testing::TemporaryFolder folder;
        const std::string path = testing::installFakeTool(folder.path(), "mutool");
        const auto revision = c.prepare(path);
        const std::function<void()> hook = c.afterHash ? std::function<void()>([&] { c.afterHash(path); })
                                                       : std::function<void()>();
        EXPECT_EQ(captureFailure(path, revision, hook), c.expected);
    }
}

TEST(PDFCompressionExecutableLease, GrowthBetweenHashedChunksIsAReadFailure) {
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "tool";
    support::testing::writeFile(path, support::testing::randomBytes(600'000));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(PDFCompressionExecutableLease::digest(fd, 600'000), support::testing::sha256sumOf(path));
    try {
        PDFCompressionExecutableLease::digest(fd, 600'000, [&] { appendByte(path); });
        ADD_FAILURE() << "a growing file was hashed";
    } catch (const PDFCompressionProcessorError& error) {
        EXPECT_EQ(error.errorCase(), PDFCompressionProcessorError::Case::failedToReadPDF);
    }
    ::close(fd);
}

TEST(PDFCompressionExecutableLease, AToolWhoseMainThreadEndedIsProvenByAThreadStillRunning) {
    // A main thread that ends before the others leaves no executable link of
    // its own; the process still runs the leased file through them.
    support::testing::TemporaryFolder folder;
    // The fake writes into this pipe once its main thread has ended.
    const testing::ToolReadySignal ended(folder / "main-thread-ended");
    // It runs on until it is stopped, so that it is surely running when the
    // proof looks.
    const PinnedFake fake(folder, {{"leaderEndsFirst", true}, {"ready", ended.path()}, {"lingerSeconds", 600}});
    ProcessPipePair pipes;
    SpawnedPDFProcess process;
    bool provenWhileRunning = false;
    // The proof looks only once the main thread has surely ended; the bound
    // is for a fake that never gets there.
    process.spawnSuspended(fake.command, pipes, *fake.lease, [&](const PDFCompressionExecutableLease& pinned, pid_t pid) {
        EXPECT_TRUE(ended.await());
        provenWhileRunning = pinned.mappedExecutableIdentity(pid);
        return provenWhileRunning;
    });
    EXPECT_TRUE(provenWhileRunning);
    EXPECT_FALSE(process.exitStatusWithoutReaping());
    std::optional<int> status;
    process.terminateAndReap(status);
    EXPECT_TRUE(testing::groupGone(process.pid));
}

TEST(PDFCompressionExecutableLease, AProcessRunningAnotherFileIsNotTakenForTheLease) {
    support::testing::TemporaryFolder folder;
    const PinnedFake fake(folder);
    // This test program runs here, not the leased tool, and it has an image.
    EXPECT_FALSE(fake.lease->mappedExecutableIdentity(::getpid()));
    EXPECT_FALSE(PDFCompressionExecutableLease::endedWithoutImage(::getpid()));
}

// A tool whose image its user cannot read (it made itself non-dumpable
// here; a set-user-ID program or another user's process looks the same)
// may run any file. It has not ended: it is refused at once, not waited
// for and then let through once it ends on its own. Root reads every
// image, so only an ordinary user sees this.
TEST(PDFCompressionExecutableLease, AToolWhoseImageCannotBeReadIsRefusedNotWaitedForAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every process's image";
    support::testing::TemporaryFolder folder;
    // The fake writes into this pipe once its image is closed to its user.
    const testing::ToolReadySignal closed(folder / "image-unreadable");
    // It ends by itself within the tool's time, so that waiting for it
    // would let it pass.
    const PinnedFake fake(folder, {{"unreadableImage", true}, {"ready", closed.path()}, {"lingerSeconds", 2}});
    ProcessPipePair pipes;
    SpawnedPDFProcess process;
    bool looked = false;
    int imageError = 0;
    bool takenForEnded = false;
    try {
        process.spawnSuspended(fake.command, pipes, *fake.lease, [&](const PDFCompressionExecutableLease& pinned, pid_t pid) {
            if (!looked) {
                looked = true;
                EXPECT_TRUE(closed.await());
                // What the proof meets: an image there, refused to this user.
                const std::string image = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/exe";
                struct stat status {};
                imageError = ::stat(image.c_str(), &status) == 0 ? 0 : errno;
                takenForEnded = PDFCompressionExecutableLease::endedWithoutImage(pid);
            }
            return pinned.mappedExecutableIdentity(pid);
        });
        ADD_FAILURE() << "a tool whose image could not be read was let through";
    } catch (const PDFCompressionProcessorError& error) {
        EXPECT_EQ(error.description(), "Spawned PDF executable does not match the validated binary");
    }
    EXPECT_EQ(imageError, EACCES);
    EXPECT_FALSE(takenForEnded);
    ASSERT_GT(process.pid, 0);
    EXPECT_TRUE(testing::groupGone(process.pid));
}

TEST(PDFCompressionExecutableLease, ALinkSwappedInAfterCaptureStopsTheLaunch) {
    support::testing::TemporaryFolder folder;
    const std::string log = folder / "log.json";
    const PinnedFake fake(folder, {{"log", log}});
    std::filesystem::rename(fake.path, fake.path + ".real");
    std::filesystem::create_symlink(fake.path + ".real", fake.path);
    try {
        SystemPDFCompressionCommandRunner().run(fake.command);
        ADD_FAILURE() << "a swapped executable was started";
    } catch (const PDFCompressionProcessorError& error) {
        EXPECT_EQ(error.description(), "Bound PDF executable changed before launch");
    }
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(PDFCompressionExecutableLease, AProcessNotRunningTheLeaseIsKilledWithItsGroup) {
    support::testing::TemporaryFolder folder;
    const std::string late = folder / "late";
    const PinnedFake fake(
        folder, {{"groupMember", {{"seconds", 30}}}, {"writeAfterSleep", {{"seconds", 0.5}, {"file", late}}}});
    ProcessPipePair pipes;
    SpawnedPDFProcess process;
    try {
        process.spawnSuspended(fake.command, pipes, *fake.lease,
                               [](const PDFCompressionExecutableLease&, pid_t) { return false; });
        ADD_FAILURE() << "a mismatched process was resumed";
    } catch (const PDFCompressionProcessorError& error) {
        EXPECT_EQ(error.description(), "Spawned PDF executable does not match the validated binary");
    }
    ASSERT_GT(process.pid, 0);
    EXPECT_TRUE(testing::groupGone(process.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(std::filesystem::exists(late));
}

}  // namespace
}  // namespace media_compression
