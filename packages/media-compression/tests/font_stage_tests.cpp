// The font stage: the plan order around font-subset twins, and the second
// stage run by the fake mutool on a copy of a retained output in a real run
// folder, with what the folder holds after every way out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_font_stage.hpp"
#include "media_compression/pdf_compression_image_stage_reuse.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "staged_generation_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using Kind = PDFCompressionExecution::Kind;
using testing::processorFailure;
using namespace testing::staged;

// Checks the two halves of the font stage. The first is ordering, which works on candidate lists
// alone: a font-subset candidate whose twin is in the plan is placed behind it and turned into a
// font-stage candidate. The second is running, where the twin's retained output is copied inside
// the run folder, the tool subsets the fonts of that copy into the registered output, and the copy
// is removed. The running tests share a bench and compare the folder's entries after success,
// refusal, cancellation and failure.
const std::string kMuPDF = "/opt/mupdf/bin/mutool";

// The inode is the single field that varies, so revision(1) and revision(2) describe different
// files that agree in all other respects.
PDFCompressionContentRevision revision(std::uint64_t inode) { return {1000, 5, 7, inode, std::string(64, 'a')}; }

// The planner's twins: "full" re-encodes at quality 72 with all fonts,
// "subset" is the same command with "-S".
PDFCompressionCandidate full(const std::string& id = "full") {
    return mupdfCandidate(id, cleanArguments(kMuPDF, false), PDFCompressionExecution::direct(), revision(1));
}
PDFCompressionCandidate subset(const std::string& id = "subset") {
    return mupdfCandidate(id, cleanArguments(kMuPDF, true), PDFCompressionExecution::direct(), revision(1));
}
// These arguments match neither twin, so such a candidate serves as a neighbour whose place in the
// order can be watched.
PDFCompressionCandidate other(const std::string& id) { return mupdfCandidate(id, {kMuPDF, "clean", "-gggg"}); }

std::vector<std::string> idsAndExecutions(const std::vector<PDFCompressionCandidate>& list) {
    std::vector<std::string> shown;
    // The suffix makes a changed execution visible in the expected lists, where an id alone could
    // hide it.
    for (const auto& candidate : list)
        shown.push_back(candidate.id + (candidate.execution.kind == Kind::fontSubsetAfterImage ? " (font stage)" : ""));
    return shown;
}

TEST(PDFCompressionFontStage, OrdersFontSubsetCandidatesBehindTheirTwins) {
    // The subset arguments already hold one "-S"; a second one means that removing a single option
    // no longer yields the twin's command.
    auto twoSubsetOptions = subset();
    twoSubsetOptions.command.arguments.push_back("-S");
    // These two are twins of each other, differing just in "-S", yet the expected order leaves
    // them direct: matching arguments are not enough when the quality is 60 instead of 72.
    const auto atQuality60 =
        mupdfCandidate("subset", cleanArguments(kMuPDF, true, "jpeg:60"), PDFCompressionExecution::direct(), revision(1));
    const auto twinAt60 =
        mupdfCandidate("full", cleanArguments(kMuPDF, false, "jpeg:60"), PDFCompressionExecution::direct(), revision(1));
    // From here on, copies of the full candidate each differ from it in one respect, so a row that
    // wrongly pairs them points at the comparison that was lost.
    auto otherTimeout = full();
    // The planned timeout is 62 seconds, so 64 is a small but real difference.
    otherTimeout.command.timeoutSeconds = 64;
    auto otherRevision = full();
    otherRevision.executableRevision = revision(2);
    auto noRevision = full();
    noRevision.executableRevision.reset();
    auto otherEnvironment = full();
    otherEnvironment.command.environment["LANG"] = "C";
    auto otherFolder = full();
    otherFolder.command.workingDirectory = support::FileURL::fromPath("/tmp", true);
    // The command would fit the twin; the execution kind alone keeps this candidate out of the
    // font stage.
    auto softMaskSubset = subset();
    softMaskSubset.execution = PDFCompressionExecution::softMask();

    struct Row {
        const char* name;
        std::vector<PDFCompressionCandidate> input;
        std::vector<std::string> expected;
    };
    // Take the row a, subset, b, full. At subset the twin is found further back, so full is placed
    // first and the font-stage form behind it; b follows, and full is skipped when its own turn
    // comes. Without a twin, subset keeps its id and its direct execution.
    const std::vector<Row> rows{
        {"empty", {}, {}},
        {"nothing eligible loses only later duplicates",
         {other("a"), other("b"), other("a"), full(), other("c"), full()},
         {"a", "b", "full", "c"}},
        {"no twin: stays direct", {other("a"), subset()}, {"a", "subset"}},
        {"twin first keeps its place", {full(), other("a"), subset()}, {"full", "a", "subset-font-stage-v1 (font stage)"}},
        {"later twin moves up, its second place is dropped",
         {other("a"), subset(), other("b"), full()},
         {"a", "full", "subset-font-stage-v1 (font stage)", "b"}},
        {"two -S", {full(), twoSubsetOptions}, {"full", "subset"}},
        {"quality 60", {twinAt60, atQuality60}, {"full", "subset"}},
        {"other timeout", {otherTimeout, subset()}, {"full", "subset"}},
        {"other executable revision", {otherRevision, subset()}, {"full", "subset"}},
        {"revision on one side only", {noRevision, subset()}, {"full", "subset"}},
        {"other environment", {otherEnvironment, subset()}, {"full", "subset"}},
        {"other working folder", {otherFolder, subset()}, {"full", "subset"}},
        {"soft-mask subset is left alone", {full(), softMaskSubset}, {"full", "subset"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = PDFCompressionFontStage::ordered(row.input);
        EXPECT_EQ(idsAndExecutions(result), row.expected);
        for (const auto& candidate : result)
            if (candidate.id == "subset") {
                // Id and execution change together: a candidate that kept its old id must not have
                // become a font stage, or its output would carry the name of the direct one.
                EXPECT_NE(candidate.execution.kind, Kind::fontSubsetAfterImage);
            }
    }

    // The font-stage form carries the candidate's command and post-pass.
    auto planned = subset();
    // Set on purpose, so that finding it in the form below proves it was carried over.
    planned.refinement = PDFCompressionRefinement::losslessCleanup;
    // The twin comes first, so the form is at index 1; at() throws if the list came out shorter.
    const auto form = PDFCompressionFontStage::ordered({full(), planned}).at(1);
    EXPECT_EQ(form.strategySignature, "subset-font-stage-v1");
    EXPECT_EQ(form.strategyName, planned.strategyName);
    EXPECT_EQ(form.command.arguments, planned.command.arguments);
    EXPECT_EQ(form.refinement, PDFCompressionRefinement::losslessCleanup);
    EXPECT_EQ(form.executableRevision, planned.executableRevision);
    // The font-stage form still finds its twin, as the image-stage lookup needs.
    EXPECT_TRUE(PDFCompressionFontStage::matches(full(), form));
    // The first argument has to be the candidate without "-S", so a form is not its own twin.
    EXPECT_FALSE(PDFCompressionFontStage::matches(form, form));
}

// A font-stage candidate of this bench's fake mutool, its twin's output
// retained in the run folder and its own output registered.
struct FontStageBench : StagedBench {
    // Base members are ready before this one, so the mutool path and its revision can be used
    // here. The form's id is subset-font-stage-v1, which also names the output and the copy.
    PDFCompressionCandidate candidate = PDFCompressionFontStage::fontStageForm(
        mupdfCandidate("subset", cleanArguments(mutool, true), PDFCompressionExecution::direct(),
                       testing::revisionOf(mutool)));
    support::FileURL output;
    int outputDescriptor = -1;
    // Where the stage puts its copy of the retained output. The path is spelled out here because
    // the tests need it both as an expected argument and as a file for the fake to damage.
    std::string intermediate = runFolder() + "/subset-font-stage-v1-font-input.pdf";

    // Registers the output in the run folder, which gives an empty file and a descriptor open on
    // it, before a test calls generate.
    FontStageBench() { std::tie(output, outputDescriptor) = run.candidate(candidate.id); }
    // A null retained output is allowed and makes the stage report false. Without a lease the
    // command starts the tool by its path.
    bool generate(const PDFCompressionPublishedOutput* retained,
                  const std::shared_ptr<const PDFCompressionExecutableLease>& lease = nullptr) {
        return PDFCompressionFontStage::generateIfUsable(candidate, retained, output, outputDescriptor, 512 * MiB,
                                                         *run.directory, lease, *runner);
    }
    // The owner marker, the twin's output and the stage's own output, sorted for comparison. The
    // copy is deliberately absent, so one left behind fails the test. The list fits only after a
    // test has retained "full".
    std::vector<std::string> expectedEntries() const {
        std::vector<std::string> names{std::string(PDFCompressionPrivateArtifactRoot::ownerMarkerName), "full.pdf",
                                       "subset-font-stage-v1.pdf"};
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(PDFCompressionFontStage, SubsetsFontsOfACopyOfTheRetainedOutputThroughTheLease) {
    FontStageBench bench;
    const std::string log = bench.folder / "mutool.log";
    bench.installMuPDF({{"log", log}, {"outputMode", "renameTemporary"}});
    // The candidate's revision was read before the tool was installed again with new behaviour, so
    // it is read anew to describe the file now in place.
    bench.candidate.executableRevision = testing::revisionOf(bench.mutool);
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    toolchain.mupdf = {PDFCompressionTool::mupdf, support::FileURL::fromPath(bench.mutool), "1.28.0",
                       PDFCompressionToolState::available, false};
    PDFCompressionExecutableSession session(toolchain, true, std::make_shared<SystemPDFCompressionCommandRunner>());
    const auto lease = session.bind(bench.candidate);
    ASSERT_NE(lease, nullptr);
    // Leaves the stage's own command as the one entry counted below.
    bench.runner->commands.clear();

    const auto retained = bench.retained("full", support::testing::readFile(bench.source));
    ASSERT_TRUE(bench.generate(retained.get(), lease));

    const testing::Json logged = testing::readLog(log);
    // The input is the private copy and not the retained file. The JPEG options of the planned
    // command are gone, because the twin has already re-encoded the images; "-S" is what remains
    // to be done.
    EXPECT_EQ(logged["argv"].get<std::vector<std::string>>(),
              (std::vector<std::string>{lease->url().path(), "clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "-S",
                                        "--structure=keep", bench.intermediate, bench.output.path()}));
    EXPECT_EQ(logged["cwd"], bench.runFolder());
    ASSERT_EQ(bench.runner->commands.size(), 1u);
    const PDFCompressionCommand& ran = bench.runner->commands[0];
    EXPECT_EQ(ran.environment, bench.candidate.command.environment);
    EXPECT_EQ(ran.timeoutSeconds, 62);
    EXPECT_EQ(ran.monitoredOutputURL, bench.output);
    EXPECT_EQ(ran.monitoredOutputDescriptor, bench.outputDescriptor);
    EXPECT_EQ(ran.maximumOutputBytes, 512 * MiB);
    // The fake replaces the output by renaming a temporary file over it, which this permission
    // covers.
    EXPECT_TRUE(ran.permitsOwnedAtomicOutputReplacement);
    EXPECT_EQ(ran.executableLease, lease);

    // The copy is gone, the retained output untouched, and the output was
    // replaced by rename: the caller adopts it.
    EXPECT_EQ(bench.entries(), bench.expectedEntries());
    EXPECT_NO_THROW(retained->verifyIdentity());
    // The steps a caller takes after a rename, in their order. First the folder is checked for a
    // leftover temporary file, and none means no quarantine. Then the new file is adopted, since a
    // rename puts another file under the path than the one the descriptor was opened on.
    bench.run.directory->preserveUnverifiedMuPDFTemporarySibling(bench.output);
    EXPECT_FALSE(bench.run.directory->quarantined());
    bench.run.directory->adoptAtomicallyReplacedCandidate(bench.output);
    EXPECT_TRUE(qpdfAccepts(bench.output.path()));
    // The result must look like the original source, through both the retained output and the font
    // stage.
    EXPECT_EQ(testing::rendering(bench.output.path()), testing::rendering(bench.source));
}

TEST(PDFCompressionFontStage, UsesRetainedOutputsUpTo16MiB) {
    {
        SCOPED_TRACE("16,777,216 bytes proceed");
        FontStageBench bench;
        // 16 MiB is 16 x 1024 x 1024 = 16,777,216 bytes, and the limit includes that size. A real
        // PDF is needed because the tool does process it.
        const std::string bytes = pdfOfSize(16'777'216);
        ASSERT_EQ(bytes.size(), 16'777'216u);
        const auto retained = bench.retained("full", bytes);
        EXPECT_TRUE(bench.generate(retained.get()));
        EXPECT_EQ(bench.runner->commands.size(), 1u);
        EXPECT_EQ(bench.entries(), bench.expectedEntries());
    }
    {
        SCOPED_TRACE("16,777,217 bytes: nothing runs, nothing is made");
        FontStageBench bench;
        // One byte too many. The content need not be a PDF, since the size alone makes the stage
        // report false before it copies or starts something.
        const auto retained = bench.retained("full", std::string(16'777'217, 'x'));
        EXPECT_FALSE(bench.generate(retained.get()));
        EXPECT_TRUE(bench.runner->commands.empty());
        EXPECT_EQ(bench.entries(), bench.expectedEntries());
    }
}

TEST(PDFCompressionFontStage, IsNotUsableWithoutAFontStageCandidateOrRetainedOutput) {
    FontStageBench bench;
    const auto retained = bench.retained("full", support::testing::readFile(bench.source));
    // Each variant lacks one condition and keeps the others, so a row fails on exactly the
    // condition it names.
    auto direct = bench.candidate;
    direct.execution = PDFCompressionExecution::direct();
    auto noArguments = bench.candidate;
    noArguments.command.arguments.clear();
    struct Row {
        const char* name;
        // A reference, so the candidates in the rows must outlive the loop; they are locals of the
        // test or members of the bench.
        const PDFCompressionCandidate& candidate;
        const PDFCompressionPublishedOutput* retained;
    };
    for (const Row& row : {Row{"direct execution", direct, retained.get()}, Row{"no retained output", bench.candidate, nullptr},
                           Row{"no arguments", noArguments, retained.get()}}) {
        SCOPED_TRACE(row.name);
        // False and not an exception: the stage cannot be used here, which is no failure. The
        // registered output stays in the folder.
        EXPECT_FALSE(PDFCompressionFontStage::generateIfUsable(row.candidate, row.retained, bench.output,
                                                               bench.outputDescriptor, 512 * MiB, *bench.run.directory,
                                                               nullptr, *bench.runner));
        EXPECT_TRUE(bench.runner->commands.empty());
        EXPECT_EQ(bench.entries(), bench.expectedEntries());
    }
}

TEST(PDFCompressionFontStage, ACancelledTaskMakesAndRunsNothing) {
    FontStageBench bench;
    const auto retained = bench.retained("full", support::testing::readFile(bench.source));
    std::stop_source stop;
    stop.request_stop();
    // Entered after the retained output was made, so that the preparation itself is not cancelled.
    const support::CancellationScope scope(stop.get_token());
    EXPECT_THROW(bench.generate(retained.get()), support::CancellationError);
    // The copying step is also tried on its own, since it has to notice the cancellation without
    // relying on the stage around it.
    EXPECT_THROW(PDFCompressionImageStageReuse::copyIfUsable(retained.get(), bench.output, *bench.run.directory, 1024),
                 support::CancellationError);
    EXPECT_TRUE(bench.runner->commands.empty());
    EXPECT_EQ(bench.entries(), bench.expectedEntries());
    // The output is still as empty as when it was registered.
    EXPECT_EQ(std::filesystem::file_size(bench.output.path()), 0u);
}

// Rewrites the file's bytes in place with its size and modification time
// kept, so that only its change time and content tell.
void changeKeepingStamps(const std::string& path) {
    struct stat before {};
    ::stat(path.c_str(), &before);
    std::string bytes = support::testing::readFile(path);
    // Flips one bit in the middle, so the digest changes while the length stays the same.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    // Opened without truncation and written in place, so the inode stays the same too; replacing
    // the file would give the change away.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // The write has just moved the modification time, so the old one is put back. The change time
    // cannot be set this way and moves on.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
}

TEST(PDFCompressionFontStage, EveryFailureRemovesTheCopyAndPassesItsErrorOn) {
    {
        SCOPED_TRACE("retained output changed between its two digests");
        FontStageBench bench;
        const auto retained = bench.retained("full", support::testing::readFile(bench.source));
        int chunks = 0;
        // Installed after the output was retained, so the chunks counted are those of the stage.
        // The change is made at the first chunk reported, and the counter keeps later chunks from
        // flipping the bit back.
        PDFCompressionCandidateDigest::ScopedChunkHook hook([&](std::int64_t) {
            if (++chunks == 1) changeKeepingStamps(retained->url().path());
        });
        // The tool must not start, as the copy could no longer be trusted to match the retained
        // output.
        EXPECT_EQ(processorFailure([&] { bench.generate(retained.get()); }), Case::failedToCreateOutput);
        EXPECT_TRUE(bench.runner->commands.empty());
        EXPECT_EQ(bench.entries(), bench.expectedEntries());
    }
    {
        SCOPED_TRACE("the tool fails");
        FontStageBench bench;
        // The behaviour is keyed by the name of the stage's output, not by the name of the copy it
        // reads.
        bench.installMuPDF({{"subset-font-stage-v1.pdf", {{"failWith", "Schriften kaputt"}}}});
        const auto retained = bench.retained("full", support::testing::readFile(bench.source));
        // Written out instead of using processorFailure because the tool's own message has to
        // arrive in the error text as well.
        try {
            bench.generate(retained.get());
            ADD_FAILURE() << "no error";
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.errorCase(), Case::processFailed);
            EXPECT_NE(error.text().find("Schriften kaputt"), std::string::npos);
        }
        EXPECT_EQ(bench.entries(), bench.expectedEntries());
    }
    {
        SCOPED_TRACE("the tool changes its input copy");
        FontStageBench bench;
        // Without an output name as key, the behaviour applies to whatever the fake runs. It
        // appends to the very copy it is reading.
        bench.installMuPDF({{"changeFile", bench.intermediate}});
        const auto retained = bench.retained("full", support::testing::readFile(bench.source));
        EXPECT_EQ(processorFailure([&] { bench.generate(retained.get()); }), Case::failedToCreateOutput);
        // The tool did run, so the error comes from checking the copy afterwards and not from a
        // refusal beforehand.
        EXPECT_EQ(bench.runner->commands.size(), 1u);
        // The output the tool wrote stays: it is the caller's.
        EXPECT_EQ(bench.entries(), bench.expectedEntries());
    }
    {
        SCOPED_TRACE("quarantined run folder");
        FontStageBench bench;
        const auto retained = bench.retained("full", support::testing::readFile(bench.source));
        const auto [remnant, remnantDescriptor] = bench.run.candidate("remnant");
        // An unfinished temporary file beside a registered output is what sends the folder into
        // quarantine in the next call.
        support::testing::writeFile(remnant.path() + ".tmp", "half a PDF");
        bench.run.directory->preserveUnverifiedMuPDFTemporarySibling(remnant);
        ASSERT_TRUE(bench.run.directory->quarantined());
        // A quarantined folder takes no new work: the stage stops before making its copy or
        // starting the tool.
        EXPECT_EQ(processorFailure([&] { bench.generate(retained.get()); }), Case::temporaryWorkspaceUnavailable);
        EXPECT_TRUE(bench.runner->commands.empty());
        auto expected = bench.expectedEntries();
        // The remnant and its temporary file must both survive, since quarantine keeps them and
        // does not clean up.
        expected.insert(expected.end(), {"remnant.pdf", "remnant.pdf.tmp"});
        // The two names were appended at the end, so the list is sorted again to match the
        // folder's order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(bench.entries(), expected);
    }
}

}  // namespace
}  // namespace media_compression
