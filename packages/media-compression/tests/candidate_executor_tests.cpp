// The candidate executor: direct commands completed per tool and run under
// output monitoring (the fake tools log their argv), staged candidates
// handed to recording doubles, the quarantine refusal, the output limit,
// and the raster path's order of checks.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_byte_writer.hpp"
#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_executor.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_icc_gray_jpeg_candidate_generator.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_soft_mask_candidate_generator.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "publication_fixture.hpp"
#include "support_testing/files.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using support::FileURL;
using testing::processorFailure;
using Kind = PDFPageClassification;

// Drives the executor against a private run folder and a freshly made PDF, then judges it by what
// reached its collaborators. Each test builds one or more Benches, plans a candidate by hand and
// passes both to the executor. The answer is read from the recorded commands, the fake tools'
// logs, the doubles' notes or the output file. Several tests reuse one Bench for many calls and so
// clear the recorded commands or calls between them, since the counts they check are per call.
// Refusals are compared by error case, and where order matters the tests also check that no
// command or renderer was reached.
constexpr std::int64_t MiB = 1 << 20;

// Gives each class its own page, numbered from 0 in the order passed, so {scan, digital} becomes
// page 0 scan and page 1 digital. Everything else is fixed, which leaves the page classes as the
// one thing a test varies.
PDFCompressionAnalysis analysisOf(const std::vector<PDFPageClassification>& classes) {
    std::vector<PDFPageAnalysis> pages;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        PDFPageAnalysis page;
        page.pageIndex = static_cast<std::int64_t>(i);
        page.classification = classes[i];
        pages.push_back(page);
    }
    // The page count is taken from classes because pages is moved from in the same argument list,
    // and the order in which arguments are evaluated is not fixed.
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, static_cast<std::int64_t>(classes.size()),
                                  std::move(pages), false, false, false, PDFPreservationDecision::compressible(),
                                  std::nullopt, std::nullopt);
}

// Plans "c1", the same id under which Bench creates its output file. By default it is a direct
// command without an executable revision; the staged, raster and lease tests pass their own.
PDFCompressionCandidate candidate(PDFCompressionCandidateTool tool, std::vector<std::string> arguments,
                                  PDFCompressionExecution execution = PDFCompressionExecution::direct(),
                                  std::optional<PDFCompressionContentRevision> revision = std::nullopt) {
    // The working directory "/" is replaced before a direct command runs: the first test finds the
    // run folder there. The environment and the timeout of 77 must arrive unchanged, and an odd
    // value such as 77 cannot be mistaken for a default.
    PDFCompressionCommand command(std::move(arguments), FileURL::fromPath("/", true), testing::toolEnvironment(), 77);
    return {"c1", "Kandidat", tool, command, execution, "sig", std::move(revision)};
}

// A source, a run folder with the candidate "c1" and an executor whose
// runner notes every command (and runs it through the real runner when
// asked to).
struct Bench {
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    // The order of these members matters, as they are initialised from top to bottom: the PDF
    // needs the folder, its size needs the written PDF, and the run folder needs the path of the
    // PDF.
    std::string source = testing::makePDF(folder.path(), "Rechnung.pdf");
    std::int64_t sourceSize = static_cast<std::int64_t>(std::filesystem::file_size(source));
    testing::RunFolder run{source};
    FileURL output;
    // Stays -1 until the constructor body has created the candidate file; from then on it refers
    // to the same file as output, until a test swaps the name on purpose.
    int outputDescriptor = -1;
    std::shared_ptr<testing::RecordingRunner> runner;
    PDFCompressionCandidateExecutor executor;

    // Without tools the recorder gets no runner to pass commands on to, so a test may plan an
    // executable path that does not exist. The executor can take the runner in the same
    // initialiser list because runner is declared before it.
    explicit Bench(bool runsTools = false)
        : runner(std::make_shared<testing::RecordingRunner>(
              runsTools ? std::make_shared<SystemPDFCompressionCommandRunner>() : nullptr)),
          executor{runner} {
        std::tie(output, outputDescriptor) = run.candidate("c1");
    }
    // The size is passed separately from the source, so a test can claim a source of 100 MiB or
    // even a negative size while the file on disk stays small.
    void generate(const PDFCompressionCandidate& planned, std::int64_t size,
                  const PDFCompressionAnalysis& analysis = analysisOf({Kind::scan}),
                  const std::shared_ptr<const PDFCompressionExecutableLease>& lease = nullptr,
                  const PDFCompressionPublishedOutput* imageStage = nullptr) {
        executor.generate(planned, FileURL::fromPath(source), size, output, outputDescriptor, analysis, lease,
                          *run.directory, imageStage);
    }
    void generate(const PDFCompressionCandidate& planned) { generate(planned, sourceSize); }
};

// Returns argv as the fake tool saw it, with the executable at index 0. That shows what was really
// started, where the recorder shows what was asked for.
std::vector<std::string> loggedArguments(const std::string& log) {
    std::vector<std::string> arguments;
    const testing::Json logged = testing::readLog(log);
    for (const auto& argument : logged["argv"]) arguments.push_back(argument.get<std::string>());
    return arguments;
}

TEST(PDFCompressionCandidateExecutor, CompletesAndRunsTheDirectCommandPerTool) {
    {
        SCOPED_TRACE("Ghostscript");
        Bench bench(true);
        const std::string log = bench.folder / "gs.log";
        const std::string gs = testing::installFakeTool(bench.folder.path(), "gs", {{"log", log}});
        bench.generate(candidate(PDFCompressionCandidateTool::ghostscript, {gs, "-dSAFER", "-sDEVICE=pdfwrite"}));
        // For Ghostscript the executor puts the output option directly behind the executable and
        // the source last; the planned options keep their order in between.
        EXPECT_EQ(loggedArguments(log), (std::vector<std::string>{gs, "-sOutputFile=" + bench.output.path(), "-dSAFER",
                                                                  "-sDEVICE=pdfwrite", bench.source}));
        ASSERT_EQ(bench.runner->commands.size(), 1u);
        const PDFCompressionCommand& ran = bench.runner->commands[0];
        EXPECT_EQ(ran.workingDirectory.path(), bench.run.directory->url().path());
        EXPECT_EQ(ran.environment, testing::toolEnvironment());
        EXPECT_EQ(ran.timeoutSeconds, 77);
        EXPECT_EQ(ran.monitoredOutputURL, bench.output);
        EXPECT_EQ(ran.monitoredOutputDescriptor, bench.outputDescriptor);
        // The small test PDF falls under the lower end of the output limit, hence 512 MiB and not
        // a multiple of its size.
        EXPECT_EQ(ran.maximumOutputBytes, 512 * MiB);
        EXPECT_FALSE(ran.permitsOwnedAtomicOutputReplacement);
        EXPECT_EQ(ran.executableLease, nullptr);
        // Ghostscript writes in place: the held candidate is still the file.
        EXPECT_NO_THROW(bench.run.directory->verifyCandidate(bench.output));
        // With no output mode set, the fake gs copies its input, so equal bytes prove that source
        // and output were each passed in the right place.
        EXPECT_EQ(support::testing::readFile(bench.output.path()), support::testing::readFile(bench.source));
    }
    {
        SCOPED_TRACE("MuPDF through its lease");
        Bench bench(true);
        const std::string log = bench.folder / "mutool.log";
        const std::string mutool = testing::installFakeTool(bench.folder.path(), "mutool", {{"log", log}});
        // Starts from a toolchain with nothing installed and fills in MuPDF alone, so the session
        // has no other tool to offer.
        PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
        toolchain.mupdf = {PDFCompressionTool::mupdf, FileURL::fromPath(mutool), "1.28.0",
                           PDFCompressionToolState::available, false};
        PDFCompressionExecutableSession session(toolchain, true, std::make_shared<SystemPDFCompressionCommandRunner>());
        // The planned path does not exist. What ties the plan to the fake tool is the revision
        // taken from the installed file, and the lease's path then takes the place of
        // "/planned/mutool" in the logged argv.
        const auto planned = candidate(PDFCompressionCandidateTool::mupdf, {"/planned/mutool", "clean", "-gg"},
                                       PDFCompressionExecution::direct(), testing::revisionOf(mutool));
        const auto lease = session.bind(planned);
        // Must stop the test on failure, as the lease is dereferenced below.
        ASSERT_NE(lease, nullptr);
        bench.runner->commands.clear();
        bench.generate(planned, bench.sourceSize, analysisOf({Kind::digital}), lease);
        // MuPDF takes its files in the other order: planned arguments first, then the source, then
        // the output as the last argument.
        EXPECT_EQ(loggedArguments(log), (std::vector<std::string>{lease->url().path(), "clean", "-gg", bench.source,
                                                                  bench.output.path()}));
        ASSERT_EQ(bench.runner->commands.size(), 1u);
        // This permission is what sets MuPDF apart from Ghostscript, which writes in place and
        // gets false in the block above.
        EXPECT_TRUE(bench.runner->commands[0].permitsOwnedAtomicOutputReplacement);
        EXPECT_EQ(bench.runner->commands[0].executableLease, lease);
        // The fake replaced the output by renaming a new file over it, as
        // MuPDF does: the run folder adopts the new file.
        EXPECT_THROW(bench.run.directory->verifyCandidate(bench.output), PDFCompressionProcessorError);
        // No temporary sibling was left behind by this run, so the call must not quarantine the
        // folder. It comes before the adoption, while the replaced file is still unverified.
        bench.run.directory->preserveUnverifiedMuPDFTemporarySibling(bench.output);
        EXPECT_FALSE(bench.run.directory->quarantined());
        bench.run.directory->adoptAtomicallyReplacedCandidate(bench.output);
        EXPECT_NO_THROW(bench.run.directory->verifyCandidate(bench.output));
        // Compares what the pages look like, so the test does not depend on the output being byte
        // for byte the source.
        EXPECT_EQ(testing::rendering(bench.output.path()), testing::rendering(bench.source));
    }
}

TEST(PDFCompressionCandidateExecutor, AMuPDFRemnantQuarantinesAndNothingRunsThereAgain) {
    Bench bench(true);
    const std::string log = bench.folder / "mutool.log";
    const std::string mutool =
        testing::installFakeTool(bench.folder.path(), "mutool", {{"runLog", log}, {"outputMode", "leaveTemporary"}});
    const auto planned = candidate(PDFCompressionCandidateTool::mupdf, {mutool, "clean"});
    // The run itself succeeds although the fake leaves its temporary file. The quarantine comes
    // from the next call, which looks for that file beside the output.
    bench.generate(planned);
    bench.run.directory->preserveUnverifiedMuPDFTemporarySibling(bench.output);
    EXPECT_TRUE(bench.run.directory->quarantined());
    // A quarantined folder still hands out a new candidate file; the refusal tested here is made
    // by the executor when it is asked to fill that file.
    const auto [second, secondDescriptor] = bench.run.candidate("c2");
    EXPECT_EQ(processorFailure([&] {
                  bench.executor.generate(planned, FileURL::fromPath(bench.source), bench.sourceSize, second,
                                          secondDescriptor, analysisOf({Kind::digital}), nullptr,
                                          *bench.run.directory, nullptr);
              }),
              Case::temporaryWorkspaceUnavailable);
    // Checked from both sides: the tool's own run log never names the second output, and the
    // recorder still holds just the first command.
    EXPECT_EQ(support::testing::readFile(log).find("c2.pdf"), std::string::npos);
    EXPECT_EQ(bench.runner->commands.size(), 1u);
}

TEST(PDFCompressionCandidateExecutor, RefusesBeforeAnythingRuns) {
    const auto ghostscript = [](const std::string& gs) {
        return candidate(PDFCompressionCandidateTool::ghostscript, {gs, "-dSAFER"});
    };
    struct Row {
        const char* name;
        // Runs after the fake gs is installed and before the executor is called. It may damage the
        // bench's run folder, and it returns the candidate to try against that state.
        std::function<PDFCompressionCandidate(Bench&, const std::string& gs)> prepare;
        Case expected;
    };
    const std::vector<Row> rows = {
        {"marker word reads quarantined",
         [&](Bench& bench, const std::string& gs) {
             const std::string marker = bench.run.directory->url().path() + "/.duzad-owner-v1";
             // Opened without truncation, so the eight bytes written below change one word and the
             // rest of the marker stays as it was.
             const int fd = ::open(marker.c_str(), O_WRONLY | O_CLOEXEC);
             const std::string word(8, '\xFF');
             // Also catches a failed open, since pwrite on descriptor -1 returns -1 and not 8.
             EXPECT_EQ(::pwrite(fd, word.data(), 8,
                                static_cast<off_t>(PDFCompressionPrivateArtifactRoot::markerReservationOffset)),
                       8);
             ::close(fd);
             return ghostscript(gs);
         },
         Case::temporaryWorkspaceUnavailable},
        {"the candidate's name leads to another file",
         [&](Bench& bench, const std::string& gs) {
             // Unlinking first makes the write create a new file. The name then leads to that file
             // while the bench's descriptor still holds the old one, so a check that a file exists
             // under the name would not notice.
             EXPECT_EQ(::unlink(bench.output.path().c_str()), 0);
             support::testing::writeFile(bench.output.path(), "fremd");
             return ghostscript(gs);
         },
         Case::failedToCreateOutput},
        {"the run folder's name leads through a link",
         [&](Bench& bench, const std::string& gs) {
             const std::string folder = bench.run.directory->url().path();
             // After the rename and the link, the old paths still reach the very same files.
             // Comparing the candidate's identity would pass; the refusal has to come from
             // noticing the link in place of the folder.
             EXPECT_EQ(::rename(folder.c_str(), (folder + "-moved").c_str()), 0);
             EXPECT_EQ(::symlink((folder + "-moved").c_str(), folder.c_str()), 0);
             return ghostscript(gs);
         },
         Case::failedToCreateOutput},
        {"native candidate on the direct path",
         [](Bench&, const std::string& gs) { return candidate(PDFCompressionCandidateTool::native, {gs}); },
         Case::failedToCreateOutput},
        {"no planned arguments",
         [](Bench&, const std::string&) { return candidate(PDFCompressionCandidateTool::ghostscript, {}); },
         Case::failedToCreateOutput},
    };
    // Each row needs its own bench, because the preparation may leave the run folder unusable for
    // the next one.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bench bench(true);
        const std::string log = bench.folder / "gs.log";
        const std::string gs = testing::installFakeTool(bench.folder.path(), "gs", {{"log", log}});
        const auto planned = row.prepare(bench, gs);
        EXPECT_EQ(processorFailure([&] { bench.generate(planned); }), row.expected);
        // The fake writes its log when it runs, so a missing log shows that no process started,
        // and the empty recorder shows that no command was even handed over.
        EXPECT_FALSE(std::filesystem::exists(log));
        EXPECT_TRUE(bench.runner->commands.empty());
    }
}

TEST(PDFCompressionCandidateExecutor, BoundsEveryOutputBySourceSize) {
    Bench bench;
    struct Row {
        std::int64_t sourceSize;
        std::optional<std::int64_t> limit;  // none: refused
    };
    const std::int64_t GiB = 1024 * MiB;
    // The rows agree with eight times the source size, kept between 512 MiB and 4 GiB: 10 MiB
    // would give 80 and gets 512, 100 MiB gives 800, 1 GiB would give 8 GiB and gets 4. The last
    // rows sit at the edge of 64-bit arithmetic: 8 * (2^60 - 1) still fits, while 8 * 2^60 is 2^63
    // and does not, so 2^60 is refused, as is a negative size.
    for (const Row& row : {Row{0, 512 * MiB}, Row{1, 512 * MiB}, Row{10 * MiB, 512 * MiB}, Row{100 * MiB, 800 * MiB},
                           Row{GiB, 4 * GiB}, Row{(std::int64_t{1} << 60) - 1, 4 * GiB}, Row{-1, std::nullopt},
                           Row{std::int64_t{1} << 60, std::nullopt}}) {
        SCOPED_TRACE(row.sourceSize);
        bench.runner->commands.clear();
        // The path need not exist: this bench records commands without running them.
        const auto planned = candidate(PDFCompressionCandidateTool::ghostscript, {"/usr/local/bin/gs"});
        if (!row.limit) {
            // A size without a usable limit must be refused before the runner is called, as a
            // command without a bound on its output must not start.
            EXPECT_EQ(processorFailure([&] { bench.generate(planned, row.sourceSize); }),
                      Case::temporaryWorkspaceUnavailable);
            EXPECT_TRUE(bench.runner->commands.empty());
            continue;
        }
        bench.generate(planned, row.sourceSize);
        ASSERT_EQ(bench.runner->commands.size(), 1u);
        EXPECT_EQ(bench.runner->commands[0].maximumOutputBytes, row.limit);
    }
}

// What the staged candidates' doubles were handed.
struct StageCall {
    std::string stage;
    // The pointers are kept to compare addresses: they show that the very objects the test passed
    // arrive at a stage, not equal copies. They must not be followed once the generate call that
    // set them is over.
    const PDFCompressionCommandRunning* runner = nullptr;
    const PDFCompressionCandidate* candidate = nullptr;
    std::string source;
    std::int64_t sourceSize = 0;
    std::string output;
    int outputDescriptor = -1;
    const PDFCompressionExecutableLease* lease = nullptr;
    const PDFCompressionOwnedCandidateDirectory* directory = nullptr;
    const PDFCompressionPublishedOutput* imageStage = nullptr;
    // These last three fields keep their zeros unless a stage receives such a value: the ICC
    // double fills dpi and jpegQuality, the font double fills outputLimit.
    std::int64_t dpi = 0;
    std::int64_t jpegQuality = 0;
    std::int64_t outputLimit = 0;
};

StageCall callOf(const std::string& stage, const PDFCompressionCommandRunning* runner,
                 const PDFCompressionCandidateRequest& request) {
    // Filled by position, so the order must follow the fields of StageCall. Swapping two of the
    // same type, such as source and output, would still compile.
    return {stage,
            runner,
            &request.candidate,
            request.source.path(),
            request.sourceSize,
            request.output.path(),
            request.outputDescriptor,
            request.executableLease.get(),
            &request.candidateDirectory,
            request.imageStage};
}

TEST(PDFCompressionCandidateExecutor, HandsStagedCandidatesToTheirGenerators) {
    // Tools have to run here because the last part lets the font stage decline, and the planned gs
    // command is then really executed.
    Bench bench(true);
    const std::string gs = testing::installFakeTool(bench.folder.path(), "gs");
    std::vector<StageCall> calls;
    // Captured by reference in the font double, so changing it between two generate calls changes
    // the double's next answer.
    bool fontStageUsable = false;
    bench.executor.stages.iccGrayJPEG = [&](const PDFCompressionICCGrayJPEGCandidateGenerator& generator,
                                            const PDFCompressionCandidateRequest& request, std::int64_t dpi,
                                            std::int64_t quality) {
        calls.push_back(callOf("icc", generator.runner.runner.get(), request));
        calls.back().dpi = dpi;
        calls.back().jpegQuality = quality;
    };
    bench.executor.stages.softMask = [&](const PDFCompressionSoftMaskCandidateGenerator& generator,
                                         const PDFCompressionCandidateRequest& request) {
        calls.push_back(callOf("softMask", generator.runner.runner.get(), request));
    };
    bench.executor.stages.fontStage = [&](const PDFCompressionCandidateRequest& request, std::int64_t limit,
                                          const PDFCompressionCommandRunning& runner) {
        calls.push_back(callOf("font", &runner, request));
        calls.back().outputLimit = limit;
        return fontStageUsable;
    };
    const PDFCompressionPublishedOutput published(FileURL::fromPath(bench.source));
    const auto lease = std::shared_ptr<const PDFCompressionExecutableLease>();

    const auto icc = candidate(PDFCompressionCandidateTool::mupdf, {"/usr/bin/mutool", "clean"},
                               PDFCompressionExecution::iccGrayJPEGStage(144, 65));
    const auto softMask =
        candidate(PDFCompressionCandidateTool::mupdf, {"/usr/bin/mutool", "clean"}, PDFCompressionExecution::softMask());
    // The two sizes differ from each other and from the real file, which shows that the request
    // carries the size passed in and not one read from disk.
    bench.generate(icc, 123, analysisOf({Kind::digital}), lease, &published);
    bench.generate(softMask, 456, analysisOf({Kind::digital}), lease, &published);
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        SCOPED_TRACE(call.stage);
        EXPECT_EQ(call.runner, bench.runner.get());
        EXPECT_EQ(call.source, bench.source);
        EXPECT_EQ(call.output, bench.output.path());
        EXPECT_EQ(call.outputDescriptor, bench.outputDescriptor);
        EXPECT_EQ(call.directory, bench.run.directory.get());
    }
    // Compares addresses: the generator must see the caller's candidate itself.
    EXPECT_EQ(calls[0].candidate, &icc);
    EXPECT_EQ(calls[0].sourceSize, 123);
    EXPECT_EQ(calls[0].dpi, 144);
    EXPECT_EQ(calls[0].jpegQuality, 65);
    EXPECT_EQ(calls[1].candidate, &softMask);
    EXPECT_EQ(calls[1].sourceSize, 456);
    EXPECT_EQ(calls[1].imageStage, &published);
    // The doubles ran nothing, so a command in the recorder could have come from the executor
    // alone.
    EXPECT_TRUE(bench.runner->commands.empty());

    // A font stage that can be used produces the candidate; one that
    // cannot leaves the planned command, run exactly as a direct one.
    calls.clear();
    const auto font = candidate(PDFCompressionCandidateTool::ghostscript, {gs, "-dSubsetFonts=true"},
                                PDFCompressionExecution::fontSubsetAfterImage());
    fontStageUsable = true;
    // A claimed size of 100 MiB gives a limit of 800 MiB, clear of both ends of the range, so a
    // fixed value could not pass for it.
    bench.generate(font, 100 * MiB, analysisOf({Kind::digital}), lease, &published);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outputLimit, 800 * MiB);
    EXPECT_EQ(calls[0].imageStage, &published);
    EXPECT_EQ(calls[0].runner, bench.runner.get());
    // A stage that returned true has finished the job; running the planned command as well would
    // write the same output again.
    EXPECT_TRUE(bench.runner->commands.empty());

    fontStageUsable = false;
    bench.generate(font, 100 * MiB, analysisOf({Kind::digital}), lease, &published);
    // The comparison run differs in its execution, page class and image stage, yet none of this
    // may show in the command fields compared below. The fallback is at index 0 because it ran
    // first.
    bench.generate(candidate(PDFCompressionCandidateTool::ghostscript, {gs, "-dSubsetFonts=true"}), 100 * MiB);
    ASSERT_EQ(bench.runner->commands.size(), 2u);
    const PDFCompressionCommand& fallback = bench.runner->commands[0];
    const PDFCompressionCommand& direct = bench.runner->commands[1];
    EXPECT_EQ(fallback.arguments, direct.arguments);
    EXPECT_EQ(fallback.workingDirectory, direct.workingDirectory);
    EXPECT_EQ(fallback.environment, direct.environment);
    EXPECT_EQ(fallback.timeoutSeconds, direct.timeoutSeconds);
    EXPECT_EQ(fallback.monitoredOutputURL, direct.monitoredOutputURL);
    EXPECT_EQ(fallback.monitoredOutputDescriptor, direct.monitoredOutputDescriptor);
    EXPECT_EQ(fallback.maximumOutputBytes, direct.maximumOutputBytes);
    EXPECT_EQ(fallback.permitsOwnedAtomicOutputReplacement, direct.permitsOwnedAtomicOutputReplacement);
}

struct RasterCall {
    std::int64_t pageCount = 0;
    std::int64_t dpi = 0;
    double quality = 0;
    RasterizedPDFColorMode colorMode = RasterizedPDFColorMode::grayscale;
    // Limit and descriptor are read from the writer the renderer is given, since they are not
    // parameters of the raster call itself.
    std::int64_t limit = 0;
    int descriptor = -1;
};

TEST(PDFCompressionCandidateExecutor, RasterisesOnlyPureScansWithinTheLimits) {
    Bench bench;
    const std::string scan = bench.folder / "scan.pdf";
    // A real two-page scan is needed because the source is opened and its pages are counted before
    // the renderer double is called.
    document_workflow::testing::PDFWriter()
        .scannedPage({"Rechnung 4711"}, 100)
        .scannedPage({"Seite 2"}, 100)
        .writeTo(scan);
    std::vector<RasterCall> calls;
    std::string written = "%PDF-1.4 raster\n";
    bench.executor.stages.rasterDocument = [&](const pdfmodel::Document&, std::int64_t pages, PDFByteWriter& writer,
                                               std::int64_t dpi, double quality, RasterizedPDFColorMode mode) {
        calls.push_back({pages, dpi, quality, mode, writer.maximumOutputBytes(), writer.descriptor()});
        writer.append(written);
    };
    const auto raster = [](std::int64_t dpi, std::int64_t quality) {
        return candidate(PDFCompressionCandidateTool::native, {}, PDFCompressionExecution::raster(dpi, quality));
    };
    // Takes the descriptor apart from the output URL, so that a pipe can be passed under the name
    // of the real file. The fixed size of 1000 keeps the limit at 512 MiB.
    const auto generate = [&](const std::string& source, const PDFCompressionCandidate& planned,
                              const PDFCompressionAnalysis& analysis, int descriptor) {
        bench.executor.generate(planned, FileURL::fromPath(source), 1000, bench.output, descriptor, analysis, nullptr,
                                *bench.run.directory, nullptr);
    };

    // The page classes are looked at before the source is opened: a
    // missing source gives the same answer.
    for (const std::string& source : {scan, bench.folder / "missing.pdf"}) {
        // One digital page among the scans is enough for a refusal.
        EXPECT_EQ(processorFailure([&] {
                      generate(source, raster(150, 70), analysisOf({Kind::scan, Kind::digital}), bench.outputDescriptor);
                  }),
                  Case::failedToCreateOutput);
    }
    // The counterpart: with a pure scan the missing file is reached and gives a different error,
    // so the answer above cannot have come from opening the source.
    EXPECT_EQ(processorFailure([&] {
                  generate(bench.folder / "missing.pdf", raster(150, 70), analysisOf({Kind::scan}),
                           bench.outputDescriptor);
              }),
              Case::failedToReadPDF);
    EXPECT_TRUE(calls.empty());

    struct Row {
        std::int64_t dpi, quality;
        std::int64_t renderedDPI;
        double renderedQuality;
    };
    // Resolution is held between 36 and 300, and quality is divided by 100 and held between 0.01
    // and 1: 600 becomes 300 and 50 becomes 0.5, 20 becomes 36 and 0 becomes 0.01, while 150 dpi
    // stays and a quality of 150 becomes 1.0.
    for (const Row& row : {Row{600, 50, 300, 0.5}, Row{20, 0, 36, 0.01}, Row{150, 150, 150, 1.0}}) {
        SCOPED_TRACE(row.dpi);
        calls.clear();
        // Puts 4096 bytes into the file, far more than the double writes, so anything not
        // truncated would show behind the new contents. pwrite leaves the descriptor's file
        // position alone, so the filler does not move where the writer starts.
        ASSERT_EQ(::pwrite(bench.outputDescriptor, std::string(4096, 'x').data(), 4096, 0), 4096);
        generate(scan, raster(row.dpi, row.quality), analysisOf({Kind::scan, Kind::scan}), bench.outputDescriptor);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].pageCount, 2);
        EXPECT_EQ(calls[0].dpi, row.renderedDPI);
        EXPECT_DOUBLE_EQ(calls[0].quality, row.renderedQuality);
        EXPECT_EQ(calls[0].colorMode, RasterizedPDFColorMode::rgb);
        EXPECT_EQ(calls[0].limit, 512 * MiB);
        EXPECT_EQ(calls[0].descriptor, bench.outputDescriptor);
        // The old contents were truncated away.
        EXPECT_EQ(support::testing::readFile(bench.output.path()), written);
    }

    // An output that is no regular file, and a document passing the limit.
    calls.clear();
    int pipe[2];
    // A pipe's write end is open and writable, so the refusal has to come from checking the kind
    // of file, and it comes before the renderer is called.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    EXPECT_EQ(processorFailure([&] { generate(scan, raster(150, 70), analysisOf({Kind::scan}), pipe[1]); }),
              Case::failedToCreateOutput);
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_TRUE(calls.empty());
    // One byte past the limit that applies to this small source.
    const std::size_t tooLarge = 512 * MiB + 1;
    // Gives over 512 MiB of readable zeros without filling that much memory: the mapping is
    // anonymous, read-only and reserves no swap space.
    void* region = ::mmap(nullptr, tooLarge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    bench.executor.stages.rasterDocument = [&](const pdfmodel::Document&, std::int64_t, PDFByteWriter& writer,
                                               std::int64_t, double, RasterizedPDFColorMode) {
        // The first append takes 16 bytes and the second the remainder, so together they reach
        // exactly one byte more than allowed and the second has to fail.
        writer.append(written);
        writer.append(std::string_view(static_cast<const char*>(region), tooLarge - written.size()));
    };
    EXPECT_EQ(processorFailure([&] {
                  generate(scan, raster(150, 70), analysisOf({Kind::scan, Kind::scan}), bench.outputDescriptor);
              }),
              Case::failedToCreateOutput);
    ::munmap(region, tooLarge);
    // The accepted first append is in the file and nothing of the second is: the limit is checked
    // before a block is written, not after part of it has gone out.
    EXPECT_EQ(support::testing::readFile(bench.output.path()), written);
}

}  // namespace
}  // namespace media_compression
