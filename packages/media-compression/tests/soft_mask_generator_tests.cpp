// The soft-mask generator: refused requests before any file exists, the
// output limit from the source size, the reuse bound of the image stage,
// the three runs of the fake mutool in a real run folder, and what the run
// folder holds after a failure at each stage and after success.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_soft_mask_candidate_generator.hpp"
#include "staged_generation_fixture.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using testing::processorFailure;
using namespace testing::staged;

// Runs the soft-mask generator against a run folder and checks three things: the commands it hands
// to the runner, the fake tool's own log, and the files that remain. The bench reserves the output
// in the run folder first, then generate() passes it on together with the source and an optional
// retained stage. Member order matters, because the default initializers read members declared
// above them, as script reads resources. The generator's script lookup captures the bench itself,
// so a bench must stay where it was built.
struct SoftMaskBench : StagedBench {
    std::string resources = folder / "Resources";
    std::string script = resources + "/media-compression_MediaCompression.bundle/Resources/downsample-soft-masks.js";
    PDFCompressionCandidate candidate =
        mupdfCandidate("scan-masks", cleanArguments(mutool, false), PDFCompressionExecution::softMask());
    // The two stage names follow from the candidate's id, here "scan-masks" plus a suffix. The
    // tests expect exactly these paths in the commands and look for them again once the run is
    // over.
    std::string imageStage = runFolder() + "/scan-masks-image-stage.pdf";
    std::string maskStage = runFolder() + "/scan-masks-mask-stage.pdf";
    support::FileURL output;
    int outputDescriptor = -1;
    PDFCompressionSoftMaskCandidateGenerator generator{PDFCompressionBoundCommandRunner{runner}};

    explicit SoftMaskBench(std::shared_ptr<testing::RecordingRunner> recording = nullptr) {
        // The runner has to be swapped before the generator is assigned below, because the member
        // initializer has already bound the generator to the runner of the base.
        if (recording) runner = recording;
        // The script in the bundle of an injected resource folder; the
        // module's own bundle is never asked.
        generator = {PDFCompressionBoundCommandRunner{runner}, [this] {
                         return PDFCompressionResourceLocator::downsampleSoftMasksScriptURL(
                             support::FileURL::fromPath(resources, true),
                             [] { return std::optional<support::FileURL>(); });
                     }};
        std::filesystem::create_directories(std::filesystem::path(script).parent_path());
        support::testing::writeFile(script, "// the engine's script; the fake acts on its name\n");
        // The output exists and is registered before the generator is called, which is why plus()
        // counts scan-masks.pdf among the entries even when a request is refused.
        std::tie(output, outputDescriptor) = run.candidate(candidate.id);
    }
    // A negative size stands for the real size of the source, so a test can claim any other size
    // without writing a file that large. A null planned candidate stands for the bench's own.
    void generate(std::int64_t size = -1, const PDFCompressionCandidate* planned = nullptr,
                  const PDFCompressionPublishedOutput* retainedStage = nullptr) {
        generator.generate(planned ? *planned : candidate, support::FileURL::fromPath(source),
                           size < 0 ? sourceSize : size, output, outputDescriptor, nullptr, *run.directory,
                           retainedStage);
    }
    std::vector<std::string> plus(std::vector<std::string> names) const {
        // The owner marker and the output are in the run folder from the start, so plus({}) means
        // that no stage file is left. Sorting lets callers name further files in any order.
        names.push_back(std::string(PDFCompressionPrivateArtifactRoot::ownerMarkerName));
        names.push_back("scan-masks.pdf");
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(PDFCompressionSoftMaskCandidateGenerator, RefusesInvalidRequestsBeforeAnyFileExists) {
    SoftMaskBench bench;
    auto ghostscript = bench.candidate;
    ghostscript.tool = PDFCompressionCandidateTool::ghostscript;
    auto noArguments = bench.candidate;
    noArguments.command.arguments.clear();
    struct Row {
        const char* name;
        std::int64_t size;
        const PDFCompressionCandidate* candidate;
        bool scriptMissing;
    };
    // The rows share one bench, which works because a refusal leaves it unchanged. The row without
    // a script must stay last: it deletes the script, and nothing puts it back.
    const Row rows[] = {
        {"Ghostscript", -1, &ghostscript, false},
        {"no arguments", -1, &noArguments, false},
        {"source size beyond the limits", INT64_MAX / 4, nullptr, false},
        {"script in neither bundle", -1, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.scriptMissing) std::filesystem::remove(bench.script);
        EXPECT_EQ(processorFailure([&] { bench.generate(row.size, row.candidate); }), Case::failedToCreateOutput);
        // The four refusals report the same error case, so the empty command list and the
        // unchanged folder are what show that nothing had begun.
        EXPECT_TRUE(bench.runner->commands.empty());
        EXPECT_EQ(bench.entries(), bench.plus({}));
    }
}

TEST(PDFCompressionSoftMaskCandidateGenerator, BoundsEveryStageBySourceSize) {
    struct Row {
        std::int64_t size;
        std::int64_t limit;
    };
    // One byte gets the floor of 512 MiB, and 100 MiB gets eight times its size, 800 MiB. At 1024
    // MiB the same factor would give 8192 MiB, but the limit is 4096 MiB.
    for (const Row row : {Row{1, 512 * MiB}, Row{100 * MiB, 800 * MiB}, Row{1024 * MiB, 4096 * MiB}}) {
        SCOPED_TRACE(row.size);
        // Nothing runs: only the commands are noted.
        SoftMaskBench bench(std::make_shared<testing::RecordingRunner>());
        bench.generate(row.size);
        ASSERT_EQ(bench.runner->commands.size(), 3u);
        // The three commands share the limit taken from the source size, although the later two
        // read stage files; it does not grow from stage to stage.
        for (const auto& command : bench.runner->commands) EXPECT_EQ(command.maximumOutputBytes, row.limit);
        EXPECT_EQ(bench.entries(), bench.plus({}));
    }
}

TEST(PDFCompressionSoftMaskCandidateGenerator, RunsImageStageScriptAndFinalCleanThroughTwoStageFiles) {
    SoftMaskBench bench;
    // In this mode the fake replaces its output by a rename, so the file at the output path is no
    // longer the one the run folder created.
    bench.installMuPDF({{"outputMode", "renameTemporary"}});
    bench.generate();

    const auto runs = runsOf(bench.runLog);
    ASSERT_EQ(runs.size(), 3u);
    // The image stage uses the candidate's planned arguments as they are, with input and output
    // appended; the final clean below has its own list.
    auto image = cleanArguments(bench.mutool, false);
    image.insert(image.end(), {bench.source, bench.imageStage});
    EXPECT_EQ(argumentsOf(runs[0]), image);
    EXPECT_EQ(argumentsOf(runs[1]), (std::vector<std::string>{bench.mutool, "run", bench.script, bench.source,
                                                              bench.imageStage, bench.maskStage}));
    EXPECT_EQ(argumentsOf(runs[2]),
              (std::vector<std::string>{bench.mutool, "clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "-S",
                                        "--structure=keep", bench.maskStage, bench.output.path()}));
    for (const auto& run : runs) EXPECT_EQ(run["cwd"], bench.runFolder());

    ASSERT_EQ(bench.runner->commands.size(), 3u);
    const std::string monitored[] = {bench.imageStage, bench.maskStage, bench.output.path()};
    for (std::size_t i = 0; i < 3; ++i) {
        const PDFCompressionCommand& command = bench.runner->commands[i];
        EXPECT_EQ(command.monitoredOutputURL, support::FileURL::fromPath(monitored[i]));
        // Just the last command writes to the caller's output, so the caller's descriptor may
        // appear at index 2 and nowhere else.
        EXPECT_EQ(command.monitoredOutputDescriptor == bench.outputDescriptor, i == 2);
        EXPECT_EQ(command.environment, bench.candidate.command.environment);
        EXPECT_EQ(command.timeoutSeconds, 62);
        EXPECT_TRUE(command.permitsOwnedAtomicOutputReplacement);
    }
    // Exactly the adopted output remains; both stage names are free again.
    EXPECT_NO_THROW(bench.run.directory->verifyCandidate(bench.output));
    EXPECT_FALSE(bench.run.directory->quarantined());
    EXPECT_EQ(bench.entries(), bench.plus({}));
    EXPECT_EQ(bench.run.directory->candidates().count("scan-masks-image-stage.pdf"), 0u);
    EXPECT_EQ(bench.run.directory->candidates().count("scan-masks-mask-stage.pdf"), 0u);
    EXPECT_TRUE(qpdfAccepts(bench.output.path()));
    EXPECT_EQ(testing::rendering(bench.output.path()), testing::rendering(bench.source));
}

TEST(PDFCompressionSoftMaskCandidateGenerator, ReusesARetainedImageStageUpTo16MiB) {
    struct Row {
        std::int64_t size;
        std::size_t runs;
    };
    // The bound is inclusive and applies to the retained file, not to the source. Exactly 16 MiB
    // is reused and saves the first run, leaving two; one byte more and the image stage is made
    // again, giving three.
    for (const Row row : {Row{16 * MiB, 2}, Row{16 * MiB + 1, 3}}) {
        SCOPED_TRACE(row.size);
        SoftMaskBench bench;
        const std::string bytes = pdfOfSize(row.size);
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), row.size);
        const auto earlier = bench.retained("scan-plain", bytes);
        bench.generate(-1, nullptr, earlier.get());
        const auto runs = runsOf(bench.runLog);
        // Counted from the end, the script is the last run but one in both rows: index 0 of two
        // runs or index 1 of three.
        ASSERT_EQ(runs.size(), row.runs);
        // The script always reads the image stage, copied or made.
        EXPECT_EQ(argumentsOf(runs[row.runs - 2]).at(1), "run");
        // scan-plain.pdf is still there, since the retained stage belongs to another candidate and
        // must not be moved away.
        EXPECT_EQ(bench.entries(), bench.plus({"scan-plain.pdf"}));
    }
}

TEST(PDFCompressionSoftMaskCandidateGenerator, LeavesOnlyTheOutputAfterAFailureAtAnyStage) {
    struct Row {
        const char* name;
        const char* key;
        std::size_t runs;
    };
    // The key selects the run that fails, by the file it writes or by the script it runs. The
    // count includes the failing run: a failure in the mask stage gives 2, as the image stage ran
    // before it and the final clean never starts.
    for (const Row row : {Row{"image stage", "scan-masks-image-stage.pdf", 1},
                          Row{"mask stage", "run downsample-soft-masks", 2}, Row{"final clean", "scan-masks.pdf", 3}}) {
        SCOPED_TRACE(row.name);
        SoftMaskBench bench;
        bench.installMuPDF({{row.key, {{"failWith", "Maske kaputt"}}}});
        EXPECT_EQ(processorFailure([&] { bench.generate(); }), Case::processFailed);
        EXPECT_EQ(runsOf(bench.runLog).size(), row.runs);
        // The output is the caller's: still registered, never removed.
        EXPECT_EQ(bench.entries(), bench.plus({}));
        EXPECT_EQ(bench.run.directory->candidates().count("scan-masks.pdf"), 1u);
    }
    {
        SCOPED_TRACE("a quarantined run folder");
        SoftMaskBench bench;
        bench.installMuPDF({{"scan-masks-image-stage.pdf", {{"outputMode", "leaveTemporary"}}}});
        // The leftover temporary file turns a run that is otherwise fine into a workspace error,
        // not processFailed. The stage files must be gone even so; the whole entry list is not
        // compared here.
        EXPECT_EQ(processorFailure([&] { bench.generate(); }), Case::temporaryWorkspaceUnavailable);
        EXPECT_EQ(runsOf(bench.runLog).size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(bench.imageStage));
        EXPECT_FALSE(std::filesystem::exists(bench.maskStage));
    }
}

}  // namespace
}  // namespace media_compression
