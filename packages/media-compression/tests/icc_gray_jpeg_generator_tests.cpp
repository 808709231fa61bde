// The ICC gray JPEG generator: refused requests before any file exists, the
// output limit from the source size, and the two runs of the fake mutool in
// a real run folder, including the remnant that quarantines the folder
// only after a successful first run.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_icc_gray_jpeg_candidate_generator.hpp"
#include "staged_generation_fixture.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using testing::processorFailure;
using namespace testing::staged;

// The candidate's own gray-preserving clean command (the second run).
std::vector<std::string> secondRunArguments(const std::string& mutool) {
    // Input and output are left out because the generator appends them. The last option pair keeps
    // this pass from recompressing the gray JPEGs that the first pass has just written.
    return {mutool, "clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "--structure=keep",
            "--gray-lossy-image-recompress-method", "never"};
}

// Adds to the staged bench a script file, a registered output and a generator bound to the bench's
// runner. The base is built first, so its folder, mutool and run are ready for the initializers
// here.
struct ICCGrayBench : StagedBench {
    std::string script = folder / "recompress-icc-gray-jpeg.js";
    PDFCompressionCandidate candidate = mupdfCandidate("icc-gray-q72", secondRunArguments(mutool),
                                                       PDFCompressionExecution::iccGrayJPEGStage(180, 72));
    // The name the generator is expected to derive from the candidate's id. The tests match it
    // against the logged arguments and check that the file is gone afterwards.
    std::string intermediate = runFolder() + "/icc-gray-q72-icc-gray-stage.pdf";
    support::FileURL output;
    int outputDescriptor = -1;
    PDFCompressionICCGrayJPEGCandidateGenerator generator{PDFCompressionBoundCommandRunner{runner}};

    explicit ICCGrayBench(std::shared_ptr<testing::RecordingRunner> recording = nullptr) {
        if (recording) runner = recording;
        // The member initializer bound the generator to the base's runner. It is built anew here,
        // after a recording runner may have taken that place; otherwise the commands would not
        // show up in bench.runner.
        generator = {PDFCompressionBoundCommandRunner{runner}, [this] { return support::FileURL::fromPath(script); }};
        support::testing::writeFile(script, "// the engine's script; the fake acts on its name\n");
        // Registers the output before any generation, so its file is in the run folder even when a
        // request is refused. The descriptor is the one the second run is expected to monitor.
        std::tie(output, outputDescriptor) = run.candidate(candidate.id);
    }
    // A negative size stands for the real source size, while 0 is passed on as it is, which the
    // bounds test relies on. Without a planned candidate the bench's own is used.
    void generate(std::int64_t dpi = 180, std::int64_t quality = 72, std::int64_t size = -1,
                  const PDFCompressionCandidate* planned = nullptr) {
        generator.generate(planned ? *planned : candidate, dpi, quality, support::FileURL::fromPath(source),
                           size < 0 ? sourceSize : size, output, outputDescriptor, nullptr, *run.directory);
    }
    // What the run folder holds when no intermediate or temporary file is left: the owner marker
    // and the registered output. Sorted because vectors compare position by position.
    std::vector<std::string> outputOnly() const {
        std::vector<std::string> names{std::string(PDFCompressionPrivateArtifactRoot::ownerMarkerName),
                                       "icc-gray-q72.pdf"};
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(PDFCompressionICCGrayJPEGCandidateGenerator, RefusesInvalidRequestsBeforeAnyFileExists) {
    ICCGrayBench bench;
    // Each copy breaks one thing. This one keeps the mutool command and changes only the tool, so
    // the refusal has to go by that field.
    auto ghostscript = bench.candidate;
    ghostscript.tool = PDFCompressionCandidateTool::ghostscript;
    auto noArguments = bench.candidate;
    noArguments.command.arguments.clear();
    struct Row {
        const char* name;
        std::int64_t dpi;
        std::int64_t quality;
        std::int64_t size;
        const PDFCompressionCandidate* candidate;
        bool scriptMissing;
    };
    // The qualities 0 and 101 lie just outside the range 1 to 100. A size of -1 makes generate()
    // use the real source size, so those rows differ from a valid request only in what their name
    // says.
    const Row rows[] = {
        {"quality 0", 180, 0, -1, nullptr, false},          {"quality 101", 180, 101, -1, nullptr, false},
        {"dpi 0", 0, 72, -1, nullptr, false},               {"not MuPDF", 180, 72, -1, &ghostscript, false},
        {"no arguments", 180, 72, -1, &noArguments, false}, {"script missing", 180, 72, -1, nullptr, true},
        {"source size beyond the limits", 180, 72, INT64_MAX / 4, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.scriptMissing) bench.generator.scriptURL = [] { return std::optional<support::FileURL>(); };
        EXPECT_EQ(processorFailure([&] { bench.generate(row.dpi, row.quality, row.size, row.candidate); }),
                  Case::failedToCreateOutput);
        // The bench is shared by the rows, so an empty list means that neither this row nor an
        // earlier one started a tool. The entries show that no intermediate was created either.
        EXPECT_TRUE(bench.runner->commands.empty());
        EXPECT_EQ(bench.entries(), bench.outputOnly());
    }
}

TEST(PDFCompressionICCGrayJPEGCandidateGenerator, BoundsBothRunsBySourceSize) {
    struct Row {
        std::int64_t size;
        std::int64_t limit;
    };
    // The limits fit eight times the source size, held between 512 MiB and 4096 MiB. 100 MiB gives
    // 800 MiB; 600 MiB would give 4800 MiB and is cut to 4096 MiB; 0 and 1 byte get the lower
    // bound.
    for (const Row row : {Row{0, 512 * MiB}, Row{1, 512 * MiB}, Row{100 * MiB, 800 * MiB}, Row{600 * MiB, 4096 * MiB}}) {
        SCOPED_TRACE(row.size);
        // Nothing runs: only the commands are noted.
        ICCGrayBench bench(std::make_shared<testing::RecordingRunner>());
        bench.generate(180, 72, row.size);
        // Must stop the test on failure, because the next lines index both commands.
        ASSERT_EQ(bench.runner->commands.size(), 2u);
        EXPECT_EQ(bench.runner->commands[0].maximumOutputBytes, row.limit);
        EXPECT_EQ(bench.runner->commands[1].maximumOutputBytes, row.limit);
        EXPECT_EQ(bench.entries(), bench.outputOnly());
    }
}

TEST(PDFCompressionICCGrayJPEGCandidateGenerator, RunsTheScriptThenTheCandidatesCommandThroughAnIntermediate) {
    ICCGrayBench bench;
    // The fake writes a temporary file and renames it over its output, so the path ends up naming
    // another file than the one opened beforehand. Both runs have to cope with that.
    bench.installMuPDF({{"outputMode", "renameTemporary"}});
    bench.generate();

    const auto runs = runsOf(bench.runLog);
    ASSERT_EQ(runs.size(), 2u);
    // The first number of the pair is 1.2 times the requested resolution: 180 * 1.2 = 216. The
    // second is the resolution itself.
    EXPECT_EQ(argumentsOf(runs[0]),
              (std::vector<std::string>{bench.mutool, "run", bench.script, "--subsample-dpi", "216,180",
                                        "--jpeg-quality", "72", bench.source, bench.intermediate}));
    auto second = secondRunArguments(bench.mutool);
    // The intermediate, written by the first run, is the input of the second, and only the second
    // run names the registered output.
    second.insert(second.end(), {bench.intermediate, bench.output.path()});
    EXPECT_EQ(argumentsOf(runs[1]), second);
    for (const auto& run : runs) EXPECT_EQ(run["cwd"], bench.runFolder());

    ASSERT_EQ(bench.runner->commands.size(), 2u);
    const PDFCompressionCommand& first = bench.runner->commands[0];
    const PDFCompressionCommand& last = bench.runner->commands[1];
    EXPECT_EQ(first.monitoredOutputURL, support::FileURL::fromPath(bench.intermediate));
    // The first run is watched through a descriptor of its own. Sharing the output's descriptor
    // would watch a file that this run does not write.
    EXPECT_NE(first.monitoredOutputDescriptor, bench.outputDescriptor);
    EXPECT_EQ(last.monitoredOutputURL, bench.output);
    EXPECT_EQ(last.monitoredOutputDescriptor, bench.outputDescriptor);
    // Both commands are held to the same settings. Each tool run may replace its file by a rename,
    // so the intermediate needs that permission as much as the output does.
    for (const PDFCompressionCommand* command : {&first, &last}) {
        EXPECT_EQ(command->environment, bench.candidate.command.environment);
        EXPECT_EQ(command->timeoutSeconds, 62);
        EXPECT_TRUE(command->permitsOwnedAtomicOutputReplacement);
        EXPECT_EQ(command->executableLease, nullptr);
    }

    // The output was adopted after its replacement; the intermediate is gone.
    EXPECT_NO_THROW(bench.run.directory->verifyCandidate(bench.output));
    EXPECT_FALSE(bench.run.directory->quarantined());
    EXPECT_EQ(bench.entries(), bench.outputOnly());
    EXPECT_TRUE(qpdfAccepts(bench.output.path()));
    // Two passes must leave the pages looking like the source, not merely produce a file that qpdf
    // accepts.
    EXPECT_EQ(testing::rendering(bench.output.path()), testing::rendering(bench.source));
}

TEST(PDFCompressionICCGrayJPEGCandidateGenerator, TemporarySiblingsQuarantineOnlyAfterASuccessfulRun) {
    {
        SCOPED_TRACE("first run exits 0 and leaves its temporary file");
        ICCGrayBench bench;
        // The key matches the script run only. Exit code 0 together with a leftover temporary file
        // is what quarantines the folder, and the second run is never started.
        bench.installMuPDF({{"run recompress-icc-gray-jpeg", {{"outputMode", "leaveTemporary"}}}});
        EXPECT_EQ(processorFailure([&] { bench.generate(); }), Case::temporaryWorkspaceUnavailable);
        EXPECT_TRUE(bench.run.directory->quarantined());
        EXPECT_EQ(runsOf(bench.runLog).size(), 1u);
        // The temporary file stays behind with its content, while the intermediate itself is
        // removed.
        EXPECT_FALSE(support::testing::readFile(bench.intermediate + ".tmp").empty());
        EXPECT_FALSE(std::filesystem::exists(bench.intermediate));
    }
    {
        SCOPED_TRACE("first run fails and leaves its temporary file");
        ICCGrayBench bench;
        // The same remnant, but with exit code 1. The failure is reported as processFailed and the
        // folder stays usable, so a remnant alone does not quarantine it.
        bench.installMuPDF({{"icc-gray-q72-icc-gray-stage.pdf", {{"outputMode", "leaveTemporary"}, {"exitCode", 1}}}});
        EXPECT_EQ(processorFailure([&] { bench.generate(); }), Case::processFailed);
        EXPECT_FALSE(bench.run.directory->quarantined());
        EXPECT_EQ(runsOf(bench.runLog).size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(bench.intermediate));
    }
    {
        SCOPED_TRACE("second run fails");
        ICCGrayBench bench;
        // This key is the output's name, which only the second run receives, so the first run
        // succeeds and the log shows two runs.
        bench.installMuPDF({{"icc-gray-q72.pdf", {{"failWith", "Graustufen kaputt"}}}});
        EXPECT_EQ(processorFailure([&] { bench.generate(); }), Case::processFailed);
        EXPECT_EQ(runsOf(bench.runLog).size(), 2u);
        EXPECT_FALSE(bench.run.directory->quarantined());
        // The intermediate is removed after a failed second run too, while the registered output
        // stays in the folder.
        EXPECT_EQ(bench.entries(), bench.outputOnly());
    }
}

}  // namespace
}  // namespace media_compression
