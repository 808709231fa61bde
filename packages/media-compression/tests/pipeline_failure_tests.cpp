// Runs that fail: cancelled while a tool works, a source edited under the
// run, an output folder that cannot be made, set-up refused for capacity,
// and failed candidates whose partial files count against the retention
// limit. A failed run reports no `done`, leaves nothing in the output
// folder and no run folder behind. And where the run folder lies: on the
// output folder's volume, whatever the source's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "pipeline_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support_testing/files.hpp"

namespace media_compression {
namespace {

using namespace testing::pipeline;
using testing::Json;
using Case = PDFCompressionProcessorError::Case;
constexpr std::int64_t MiB = 1 << 20;

void expectNothingLeft(const PipelineBench& bench) {
    EXPECT_TRUE(bench.outputs().empty());
    EXPECT_TRUE(bench.runFolders().empty());
    EXPECT_TRUE(std::find(bench.phases.begin(), bench.phases.end(), Phase::done) == bench.phases.end());
}

TEST(CompressionPipelineFailures, CancellingWhileAToolSleepsEndsTheRunAndLeavesNothing) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
    bench.installTool("gs");
    const auto plan = bench.plan(source);
    ASSERT_FALSE(plan.empty());
    bench.installTool("gs", {{plan.front().id + ".pdf", {{"sleepSeconds", 30}}}});
    const auto pipeline = bench.pipeline();

    std::stop_source stop;
    bool cancelled = false;
    bool otherFailure = false;
    std::thread run([&] {
        const support::CancellationScope scope(stop.get_token());
        try {
            bench.run(pipeline, source);
        } catch (const support::CancellationError&) {
            cancelled = true;
        } catch (...) {
            otherFailure = true;
        }
    });
    const auto started = std::chrono::steady_clock::now();
    while (bench.candidateRuns().empty() && testing::secondsSince(started) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    run.join();

    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(otherFailure);
    // Stopped at once: never contained like a failed candidate and carried into validation.
    EXPECT_EQ(bench.phases, (std::vector<Phase>{Phase::analyzing, Phase::generatingCandidates}));
    EXPECT_LT(testing::secondsSince(started), 20);
    expectNothingLeft(bench);
}

TEST(CompressionPipelineFailures, ASourceEditedDuringTheRunIsNeverPublished) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024", 20'000));
    const std::string smaller = bench.writeSource("kleiner.pdf", textPDF("Rechnung 2024", 10'000));
    bench.installTool("gs", {{"writeFile", smaller}, {"changeFile", source}});

    EXPECT_EQ(testing::processorFailure([&] { bench.run(bench.pipeline(), source); }), Case::failedToReadPDF);
    expectNothingLeft(bench);
}

TEST(CompressionPipelineFailures, AnOutputFolderThatCannotBeMadeGivesThePlatformsFileError) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
    support::testing::writeFile(bench.folder / "Datei", "kein Ordner");
    const std::string impossible = bench.folder / "Datei/Ausgabe";
    std::optional<support::Error> expected;
    try {
        support::createDirectories(impossible);
    } catch (const support::Error& error) {
        expected = error;
    }
    ASSERT_TRUE(expected.has_value());

    try {
        bench.pipeline().compress(support::FileURL::fromPath(source), {}, support::FileURL::fromPath(impossible, true));
        ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
        EXPECT_EQ(error.domain(), expected->domain());
        EXPECT_EQ(error.code(), expected->code());
        EXPECT_EQ(error.description(), expected->description());
        EXPECT_EQ(dynamic_cast<const PDFCompressionProcessorError*>(&error), nullptr);
    }
}

TEST(CompressionPipelineFailures, SetUpFailuresReleaseWhatExistsAndReportOnlyAnalyzing) {
    struct SetUpCase {
        const char* what;
        std::int64_t maximumRetainedBytes;
        bool sourceExists;
        Case expected;
    };
    const std::vector<SetUpCase> cases = {
        {"a tiny retention limit", 1024, true, Case::insufficientTemporaryCapacity},
        {"a negative retention limit", -1, true, Case::temporaryWorkspaceUnavailable},
        {"a missing source", PDFCompressionPipeline::defaultMaximumRetainedBytes, false, Case::failedToReadPDF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipelineBench bench;
        const std::string source =
            c.sourceExists ? bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024")) : bench.folder / "fehlt.pdf";
        auto pipeline = bench.pipeline();
        pipeline.maximumRetainedBytes = c.maximumRetainedBytes;
        bool snapshotStarted = false;
        pipeline.onSnapshotCopyStart = [&] { snapshotStarted = true; };

        EXPECT_EQ(testing::processorFailure([&] { bench.run(pipeline, source); }), c.expected);
        EXPECT_FALSE(snapshotStarted);
        EXPECT_EQ(bench.phases, std::vector<Phase>{Phase::analyzing});
        expectNothingLeft(bench);
    }
}

// Three candidates fail after writing 40 MiB each. Their partial files
// stay in the run folder, so they must count: with room for one pending
// candidate and 100 MiB, the fourth is refused before its tool writes.
TEST(CompressionPipelineFailures, FailedCandidatesPartialFilesCountAgainstTheRetentionLimit) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
    bench.installTool("gs");
    bench.installTool("mutool");
    const auto plan = bench.plan(source);
    ASSERT_GE(plan.size(), 4u);
    Json failing = Json::object();
    for (std::size_t index = 0; index < 4; ++index) {
        ASSERT_EQ(plan[index].execution.kind, PDFCompressionExecution::Kind::direct) << plan[index].id;
        failing[plan[index].id + ".pdf"] = {{"outputBytes", 40 * MiB}, {"exitCode", 1}};
    }
    bench.installTool("gs", failing);
    bench.installTool("mutool", failing);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(source));
    auto pipeline = bench.pipeline();
    pipeline.maximumRetainedBytes =
        *PDFCompressionTemporaryCapacity::requiredForPendingCandidate(size, size, 1) + 100 * MiB;

    EXPECT_EQ(testing::processorFailure([&] { bench.run(pipeline, source); }), Case::insufficientTemporaryCapacity);
    EXPECT_EQ(bench.candidateRuns().size(), 3u);
    expectNothingLeft(bench);
}

TEST(CompressionPipelineFailures, TheRunFolderLiesOnTheOutputFoldersVolumeNotTheSources) {
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
    PipelineBench bench;
    ::stat(bench.folder.path().c_str(), &tmp);
    if (shm.st_dev == tmp.st_dev) GTEST_SKIP() << "/dev/shm is on the temporary folder's volume";
    std::string pattern = "/dev/shm/vz-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::unique_ptr<std::string, void (*)(std::string*)> elsewhere(new std::string(pattern), [](std::string* path) {
        std::error_code ignored;
        std::filesystem::remove_all(*path, ignored);
        delete path;
    });
    const std::string source = *elsewhere + "/Rechnung.pdf";
    support::testing::writeFile(source, textPDF("Rechnung 2024"));

    auto pipeline = bench.pipeline();
    std::vector<std::string> foldersDuringSnapshot;
    pipeline.onSnapshotCopyStart = [&] { foldersDuringSnapshot = bench.runFolders(); };
    const auto result = bench.run(pipeline, source);

    EXPECT_EQ(foldersDuringSnapshot.size(), 1u);
    EXPECT_TRUE(result.keptOriginal());
    EXPECT_TRUE(bench.runFolders().empty());
}

// A run folder left by a run that died is swept by the next run once it
// is a day old; a younger one stays, also when this run's own retention
// limit is too small for it: the sweep keeps to the root's limit, and the
// run is refused instead of deleting another run's recent files.
TEST(CompressionPipelineFailures, TheNextRunSweepsOnlyStaleRunFolders) {
    struct SweepCase {
        const char* what;
        double age;
        bool tinyLimit;
        std::size_t foldersAfter;
        std::optional<Case> failure;
    };
    const std::vector<SweepCase> cases = {
        {"a young folder", 0, false, 1, std::nullopt},
        {"a folder two days old", 2 * 86'400.0, false, 0, std::nullopt},
        {"a young folder beyond this run's limit", 0, true, 1, Case::insufficientTemporaryCapacity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipelineBench bench;
        const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
        {
            // Closing its descriptors without the clean-up, as a killed run would.
            PDFCompressionOwnedCandidateDirectory abandoned(support::FileURL::fromPath(bench.root(), true));
            // A gigabyte that takes no disk: the workspace counts sizes.
            const auto left = abandoned.candidateURL("gs-left-over");
            ASSERT_EQ(::ftruncate(abandoned.candidates().at(left.lastPathComponent()).descriptor.get(), 1024 * MiB), 0);
        }
        ASSERT_EQ(bench.runFolders().size(), 1u);
        auto pipeline = bench.pipeline();
        const double age = c.age;
        pipeline.sweepNow = [age] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + age;
        };
        if (c.tinyLimit) {
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(source));
            pipeline.maximumRetainedBytes = *PDFCompressionTemporaryCapacity::required(size, 0) + MiB;
        }

        EXPECT_EQ(testing::processorFailure([&] { bench.run(pipeline, source); }), c.failure);
        EXPECT_EQ(bench.runFolders().size(), c.foldersAfter);
    }
}

}  // namespace
}  // namespace media_compression
