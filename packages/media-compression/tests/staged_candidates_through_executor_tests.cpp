// Staged candidates end to end through the candidate executor and its
// engine stages: the fake mutool in a real run folder, the font stage on a
// retained image stage or its fall-back to the planned command, and the two
// ICC gray runs.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate_executor.hpp"
#include "media_compression/pdf_compression_font_stage.hpp"
#include "media_compression/pdf_compression_icc_gray_jpeg_candidate_generator.hpp"
#include "media_compression/pdf_compression_image_stage_reuse.hpp"
#include "staged_generation_fixture.hpp"

namespace media_compression {
namespace {

using namespace testing::staged;

// Candidates are run by the real executor against a fake mutool that logs each run, and the tests
// then compare the log, the outputs and the run folder's entries with what was planned. The
// bench's generate() joins the executor's work to the run directory's handling of the finished
// output. Because the log keeps growing, run counts and indexes depend on the order of the
// generate() calls. The analysis built here describes a single digital page and is passed along
// with each candidate.
PDFCompressionAnalysis digitalDocument() {
    PDFPageAnalysis page;
    page.classification = PDFPageClassification::digital;
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, 1, {page}, false, false, false,
                                  PDFPreservationDecision::compressible(), std::nullopt, std::nullopt);
}

// The executor is built from the runner of the base class, which is initialised first, so its runs
// go through the same recording runner.
struct ExecutorBench : StagedBench {
    PDFCompressionCandidateExecutor executor{runner};

    // A null imageStage makes a font-stage candidate run its own planned command on the source.
    void generate(const PDFCompressionCandidate& candidate, const support::FileURL& output, int descriptor,
                  const PDFCompressionPublishedOutput* imageStage) {
        executor.generate(candidate, support::FileURL::fromPath(source), sourceSize, output, descriptor,
                          digitalDocument(), nullptr, *run.directory, imageStage);
        run.directory->preserveUnverifiedMuPDFTemporarySibling(output);
        // The descriptor was opened before the run. A tool that renames a new file over the output
        // leaves that descriptor on the old one, so the directory has to take up the file now at
        // the path.
        run.directory->adoptAtomicallyReplacedCandidate(output);
    }
};

TEST(StagedCandidatesThroughTheExecutor, TheFontStageRunsOnTheTwinsOutputOrFallsBackToThePlannedCommand) {
    ExecutorBench bench;
    const auto planned = PDFCompressionFontStage::ordered(
        {mupdfCandidate("full", cleanArguments(bench.mutool, false)), mupdfCandidate("subset", cleanArguments(bench.mutool, true))});
    ASSERT_EQ(planned.size(), 2u);
    // The twin is the "full" candidate without "-S". The second one comes back with a new id,
    // "subset-font-stage-v1", from which its output file is named.
    const PDFCompressionCandidate& twin = planned[0];
    const PDFCompressionCandidate& fontStage = planned[1];

    // The twin runs first, and its adopted output is what the run owns.
    const auto [twinOutput, twinDescriptor] = bench.run.candidate(twin.id);
    bench.generate(twin, twinOutput, twinDescriptor, nullptr);
    std::vector<std::unique_ptr<PDFCompressionPublishedOutput>> owned;
    // The adopted output gets its own duplicate of the descriptor, which is closed on exec.
    owned.push_back(bench.run.directory->adoptCandidate(twinOutput, [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
    const std::vector<PDFGeneratedCandidate> generated{{twin, twinOutput, owned[0]->identity().size}};
    // The result points into owned, so that vector has to outlive the generate() call that uses
    // the stage.
    const PDFCompressionPublishedOutput* stage = PDFCompressionImageStageReuse::find(fontStage, generated, owned);
    ASSERT_EQ(stage, owned[0].get());

    const auto [output, descriptor] = bench.run.candidate(fontStage.id);
    bench.generate(fontStage, output, descriptor, stage);
    auto runs = runsOf(bench.runLog);
    ASSERT_EQ(runs.size(), 2u);
    const auto second = argumentsOf(runs[1]);
    // The last two arguments are input and output. The input is a file in the run folder, not the
    // source, which shows that the stage was used.
    EXPECT_EQ(second.at(second.size() - 2), bench.runFolder() + "/subset-font-stage-v1-font-input.pdf");
    // Needs qpdf on the PATH: a missing program counts as a refused file.
    EXPECT_TRUE(qpdfAccepts(output.path()));

    // Without an image stage the candidate's own command runs on the source.
    const auto [fallback, fallbackDescriptor] = bench.run.candidate("subset-again");
    bench.generate(fontStage, fallback, fallbackDescriptor, nullptr);
    runs = runsOf(bench.runLog);
    ASSERT_EQ(runs.size(), 3u);
    auto expected = fontStage.command.arguments;
    expected.insert(expected.end(), {bench.source, fallback.path()});
    EXPECT_EQ(argumentsOf(runs[2]), expected);

    // The font input of the second run is not in the list, so it must have been removed by now.
    auto names = std::vector<std::string>{std::string(PDFCompressionPrivateArtifactRoot::ownerMarkerName), "full.pdf",
                                          "subset-again.pdf", "subset-font-stage-v1.pdf"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(bench.entries(), names);
}

TEST(StagedCandidatesThroughTheExecutor, TheICCGrayCandidateIsMadeInTwoRuns) {
    ExecutorBench bench;
    // Replaces the fake installed by the bench; the log path is set again, so runs are still
    // recorded.
    bench.installMuPDF({{"outputMode", "renameTemporary"}});
    const std::string script = bench.folder / "recompress-icc-gray-jpeg.js";
    support::testing::writeFile(script, "// acted on by name\n");
    const auto engine = PDFCompressionCandidateStages::engine();
    // Wraps the normal stage just to supply the test's script. The generator arrives const, so a
    // copy is changed; engine and script are captured by reference and must live until generate()
    // returns.
    bench.executor.stages.iccGrayJPEG = [&](const PDFCompressionICCGrayJPEGCandidateGenerator& generator,
                                            const PDFCompressionCandidateRequest& request, std::int64_t dpi,
                                            std::int64_t quality) {
        PDFCompressionICCGrayJPEGCandidateGenerator withScript = generator;
        withScript.scriptURL = [&] { return support::FileURL::fromPath(script); };
        engine.iccGrayJPEG(withScript, request, dpi, quality);
    };
    const auto candidate = mupdfCandidate("icc", cleanArguments(bench.mutool, false),
                                          PDFCompressionExecution::iccGrayJPEGStage(150, 60));
    const auto [output, descriptor] = bench.run.candidate(candidate.id);
    bench.generate(candidate, output, descriptor, nullptr);

    const auto runs = runsOf(bench.runLog);
    ASSERT_EQ(runs.size(), 2u);
    const auto first = argumentsOf(runs[0]);
    // Skips the program name and compares the next six arguments. The planned 150 is the second
    // number in "180,150", and 60 is the quality.
    EXPECT_EQ(std::vector<std::string>(first.begin() + 1, first.begin() + 7),
              (std::vector<std::string>{"run", script, "--subsample-dpi", "180,150", "--jpeg-quality", "60"}));
    EXPECT_NO_THROW(bench.run.directory->verifyCandidate(output));
    EXPECT_TRUE(qpdfAccepts(output.path()));
    // One PDF is left after two runs, so no intermediate file may stay behind.
    auto names = std::vector<std::string>{std::string(PDFCompressionPrivateArtifactRoot::ownerMarkerName), "icc.pdf"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(bench.entries(), names);
}

}  // namespace
}  // namespace media_compression
