// The source pre-stages with the fake mutool in a real run folder: stages
// planned by the planner, outputs that MuPDF replaces by rename adopted as
// the new source, the fallback lines, a quarantined folder skipping every
// later stage, the errors that end the compression instead, and
// cancellation, which never becomes a fallback.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "generation_publication_fixture.hpp"
#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_source_normalizer.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using Source = PDFCompressionPreparedSource;
using testing::Json;
using testing::processorFailure;
using support::FileURL;
namespace Root = PDFCompressionPrivateArtifactRoot;

// Exercises a pre-stage from planning to its result: the bench plans a stage, normalize() runs it
// on the source prepared so far, and the returned source can feed the next stage. A good output is
// adopted, added to the owned list and becomes the new source. A failure of the tool or of its
// output adds one diagnostic line and hands back the prior source with the stage marked as a
// fallback. Trouble with the run folder's capacity, the executable, the prior source or a
// cancellation is thrown instead. The owned and diagnostics lists grow across calls on one bench,
// so tests count against what was there before.
constexpr const char* kInfo = "mupdf-info-normalization-v1";
constexpr const char* kBilevel = "mupdf-bilevel-normalization-v1";
// These prefixes are followed by the cause, such as the tool's own message. They are written out
// here so that a change of wording shows up as a failed test.
constexpr const char* kInfoFailed = "MuPDF null Info normalization: pre-stage failed, using prior source: ";
constexpr const char* kBilevelFailed = "MuPDF bilevel normalization: pre-stage failed, using prior source: ";
constexpr const char* kNotCreated = "Compressed PDF could not be created.";

// A one-page invoice whose Info dictionary holds a null entry.
std::string invoiceWithNullInfo() {
    testing::PDFFixtureBuilder builder;
    builder.addContentPage("BT /F1 12 Tf 72 700 Td (Rechnung 2024) Tj ET",
                           "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    // The title has to survive the Info stage and the null Author has to vanish; the adoption test
    // searches the output for both.
    builder.setInfo("<< /Title (Rechnung) /Author null >>");
    return builder.bytes();
}

// A digital page with a one-bit image, so the planner plans both stages.
PDFCompressionAnalysis analysisNeedingBothStages() {
    PDFCompressionAnalysis analysis = testing::generation::digitalAnalysis();
    analysis.requiresInfoNormalization = true;
    PDFImageAnalysis bitmap;
    bitmap.pixelWidth = 8;
    bitmap.pixelHeight = 8;
    bitmap.bitsPerComponent = 1;
    analysis.pages[0].images.push_back(bitmap);
    return analysis;
}

// Taken from the file on disk, apart from the normalizer, so that a recorded digest can be
// compared with what the path really holds.
PDFCompressionDigestBytes digestOfFile(const std::string& path) {
    const support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return PDFCompressionCandidateDigest::digest(file.get(), Source::maximumDigestBytes);
}

// Changes the file in place: without O_CREAT it must already exist, and it keeps its inode while
// size and digest change. A failed ASSERT leaves just this helper, not the test that called it.
void appendTo(const std::string& path, const std::string& bytes) {
    const support::UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string lowercaseHex(const PDFCompressionDigestBytes& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // High half first, so the byte 0xaf becomes "af". This is the form in which a source's
    // identity spells the digest of an applied stage.
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

// Behaviour for the script runs alone: the executable binding probes the
// same fake with "-v", which must keep answering.
Json forScripts(const Json& behaviour) {
    return {{"run normalize-info", behaviour}, {"run normalize-bilevel-images", behaviour}};
}

// The retained output is compared by pointer: the same held object must come back, not another one
// for the same file.
void expectSame(const Source& actual, const Source& expected) {
    EXPECT_EQ(actual.url, expected.url);
    EXPECT_EQ(actual.stages, expected.stages);
    EXPECT_EQ(actual.retainedOutput, expected.retainedOutput);
    EXPECT_EQ(actual.expectedDigest, expected.expectedDigest);
}

// The initializers depend on the order of the members. The source is written before its size is
// read and the run folder made, the log path exists before the fake is installed with it, and the
// fake exists before the toolchain and the executable session that point to it.
struct NormalizerBench {
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    std::string source = writeSource();
    std::int64_t sourceSize = static_cast<std::int64_t>(std::filesystem::file_size(source));
    testing::RunFolder run{source};
    std::string runLog = folder / "mutool-runs.jsonl";
    std::string mutool = installMuPDF(Json::object());
    // Notes each command and then passes it on to the system runner, so tests see both the request
    // and its real effect.
    std::shared_ptr<testing::RecordingRunner> runner =
        std::make_shared<testing::RecordingRunner>(std::make_shared<SystemPDFCompressionCommandRunner>());
    PDFCompressionToolchain toolchain = toolchainWithFake();
    // The session has a runner of its own. Its version probes therefore reach the fake's log but
    // not runner->commands, which holds the stage commands alone.
    PDFCompressionExecutableSession executables{toolchain, true,
                                                std::make_shared<SystemPDFCompressionCommandRunner>()};
    PDFCompressionAnalysis analysis = analysisNeedingBothStages();
    PDFCompressionCandidatePlanner planner;
    std::vector<std::unique_ptr<PDFCompressionPublishedOutput>> owned;
    std::vector<std::string> diagnostics;
    PDFCompressionSourceNormalizer normalizer{runner};
    // The unprepared source: no stages, no held output and no digest to check against.
    Source snapshot{FileURL::fromPath(source), {}, nullptr, std::nullopt};

    // Releases the adopted outputs first, while the run folder and the other members still exist.
    ~NormalizerBench() { owned.clear(); }

    std::string writeSource() {
        const std::string path = folder / "Rechnung.pdf";
        support::testing::writeFile(path, invoiceWithNullInfo());
        return path;
    }
    PDFCompressionToolchain toolchainWithFake() const {
        PDFCompressionToolchain chain = PDFCompressionToolchain::missing(std::nullopt);
        chain.mupdf = {PDFCompressionTool::mupdf, FileURL::fromPath(mutool), "1.28.0",
                       PDFCompressionToolState::available, false};
        return chain;
    }
    // The fake's behaviour replaced; every run is still logged.
    std::string installMuPDF(Json behaviour) {
        // Set on every install, so a test that replaces the behaviour midway keeps the same log.
        // The argument is a copy, and the caller's value stays as it was.
        behaviour["runLog"] = runLog;
        return testing::installFakeTool(folder.path(), "mutool", behaviour);
    }
    std::string runFolder() const { return run.directory->url().path(); }
    std::string outputOf(const char* id) const { return runFolder() + "/" + id + ".pdf"; }
    std::optional<PDFCompressionCandidate> info() const {
        return planner.infoNormalization(analysis, toolchain, run.directory->url());
    }
    std::optional<PDFCompressionCandidate> bilevel() const {
        return planner.bilevelNormalization(analysis, toolchain, run.directory->url());
    }
    // A size may be passed that does not match the file, such as -1 or one near the top of the
    // range; without one the real size is used.
    Source normalize(const std::optional<PDFCompressionCandidate>& stage, const Source& input,
                     std::optional<std::int64_t> size = std::nullopt) {
        return normalizer.normalize(stage, input, size.value_or(sourceSize), analysis, *run.directory, executables,
                                    owned, diagnostics);
    }
    // The script runs only; the version probes of the executable binding
    // are logged as well.
    std::vector<Json> scriptRuns() const {
        std::vector<Json> runs;
        // Argument 0 is the tool itself, so a script run has "run" at index 1 where a version
        // probe has "-v".
        for (const Json& logged : testing::staged::runsOf(runLog))
            if (testing::staged::argumentsOf(logged).at(1) == "run") runs.push_back(logged);
        return runs;
    }
    // A prepared source whose applied stage holds a copy of the source.
    Source appliedCopy() {
        // The stage is recorded under the Info id, but the file is called earlier-stage.pdf, so
        // the output name of a real Info stage remains free.
        const auto [url, descriptor] = run.candidate("earlier-stage");
        run.directory->replaceContents(support::testing::readFile(source), url);
        // The adopted output gets a duplicate descriptor, so closing it leaves the run folder's
        // own descriptor open. The duplicate is closed on exec and does not leak into a started
        // tool.
        owned.push_back(run.directory->adoptCandidate(url, [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
        const auto digest = digestOfFile(url.path());
        return {url, {{kInfo, Source::Outcome::applied(digest)}}, owned.back().get(), digest};
    }
};

TEST(PDFCompressionSourceNormalizer, WithoutAStageTheInputComesBackUntouched) {
    NormalizerBench bench;
    const Source applied = bench.appliedCopy();
    // Changed in place: a stage would refuse it, no stage does not look.
    appendTo(applied.url.path(), "%changed\n");
    // Listed after the preparation, so the comparison at the end covers what normalize() did and
    // nothing else.
    const auto entries = support::testing::entriesOf(bench.runFolder());
    // Covers a source without stages and one with an applied stage. The second call for each
    // passes a size of -1, which would be thrown as an error if there were a stage to run.
    for (const Source* input : {static_cast<const Source*>(&bench.snapshot), &applied}) {
        expectSame(bench.normalize(std::nullopt, *input), *input);
        // Nothing reserved, bound, created or run, nothing recorded.
        expectSame(bench.normalize(std::nullopt, *input, -1), *input);
    }
    EXPECT_TRUE(bench.runner->commands.empty());
    EXPECT_TRUE(bench.diagnostics.empty());
    // The one owned output comes from appliedCopy(), not from these calls.
    EXPECT_EQ(bench.owned.size(), 1u);
    EXPECT_EQ(support::testing::entriesOf(bench.runFolder()), entries);
}

TEST(PDFCompressionSourceNormalizer, AdoptsEachStageOutputThatMuPDFReplacedByRename) {
    NormalizerBench bench;
    bench.installMuPDF({{"outputMode", "renameTemporary"}});
    const auto info = bench.info();
    const auto bilevel = bench.bilevel();
    ASSERT_TRUE(info && bilevel);

    const Source afterInfo = bench.normalize(info, bench.snapshot);
    const std::string infoOutput = bench.outputOf(kInfo);
    ASSERT_EQ(bench.owned.size(), 1u);
    EXPECT_EQ(afterInfo.url.path(), infoOutput);
    // The prepared source only borrows the output, and the owned list must outlive it. The list
    // holds pointers, so its growth in the next stage does not move the output that afterInfo
    // refers to.
    EXPECT_EQ(afterInfo.retainedOutput, bench.owned[0].get());
    const auto infoDigest = digestOfFile(infoOutput);
    EXPECT_EQ(afterInfo.expectedDigest, infoDigest);
    EXPECT_EQ(afterInfo.stages, (std::vector<Source::Stage>{{kInfo, Source::Outcome::applied(infoDigest)}}));
    // The held file is the one MuPDF renamed into place, not the file the
    // run folder created, and it is what the script made of the source.
    EXPECT_NO_THROW(bench.owned[0]->verifyIdentity());
    EXPECT_EQ(bench.owned[0]->identity().inode, bench.run.directory->candidates().at(std::string(kInfo) + ".pdf").identity.inode);
    const std::string infoBytes = support::testing::readFile(infoOutput);
    EXPECT_NE(infoBytes.find("/Title (Rechnung)"), std::string::npos);
    EXPECT_EQ(infoBytes.find("/Author"), std::string::npos);
    EXPECT_TRUE(testing::staged::qpdfAccepts(infoOutput));

    const Source afterBilevel = bench.normalize(bilevel, afterInfo);
    const std::string bilevelOutput = bench.outputOf(kBilevel);
    ASSERT_EQ(bench.owned.size(), 2u);
    EXPECT_EQ(afterBilevel.url.path(), bilevelOutput);
    EXPECT_EQ(afterBilevel.retainedOutput, bench.owned[1].get());
    const auto bilevelDigest = digestOfFile(bilevelOutput);
    // The identity is a chain: each stage adds its id, "=" and the hex digest of its output,
    // joined to the earlier part by "|". A different result in an early stage thus changes the
    // identity of everything built on it.
    EXPECT_EQ(afterBilevel.identity(),
              afterInfo.identity() + "|" + kBilevel + "=" + lowercaseHex(bilevelDigest));
    EXPECT_NO_THROW(afterBilevel.verifyForUse());
    EXPECT_TRUE(bench.diagnostics.empty());

    // Each stage read the source prepared so far, through the leased
    // executable, monitored and allowed to replace its output.
    const auto runs = bench.scriptRuns();
    ASSERT_EQ(runs.size(), 2u);
    const auto bundled = PDFCompressionPlannerScripts::bundled();
    // The second row expects the Info output as input, not the original source: this is what shows
    // that the stages build on each other.
    const std::vector<std::pair<std::string, std::string>> expected{
        {bundled.normalizeInfo()->path(), bench.source}, {bundled.normalizeBilevelImages()->path(), infoOutput}};
    ASSERT_EQ(bench.runner->commands.size(), 2u);
    for (std::size_t index = 0; index < runs.size(); ++index) {
        SCOPED_TRACE(index);
        const auto arguments = testing::staged::argumentsOf(runs[index]);
        const PDFCompressionCommand& command = bench.runner->commands[index];
        // Has to be an ASSERT, because the lease is used right below. The command must start the
        // leased path, which need not be the path the fake was installed under.
        ASSERT_NE(command.executableLease, nullptr);
        EXPECT_EQ(arguments, (std::vector<std::string>{command.executableLease->url().path(), "run",
                                                       expected[index].first, expected[index].second,
                                                       index == 0 ? infoOutput : bilevelOutput}));
        EXPECT_EQ(runs[index]["cwd"], bench.runFolder());
        EXPECT_TRUE(command.permitsOwnedAtomicOutputReplacement);
        EXPECT_EQ(command.monitoredOutputURL->path(), index == 0 ? infoOutput : bilevelOutput);
    }

    // The run folder holds room for the source, what the run keeps and one
    // more output.
    const auto reserved = Root::reservation(bench.run.directory->markerDescriptor());
    // The marker now holds the reservation made for the second stage. What the run keeps at that
    // point is the source plus the Info output; the bilevel output was still to come and is the
    // one pending output in the formula.
    const auto infoSize = bench.owned[0]->identity().size;
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->kind, Root::MarkerReservation::Kind::reserved);
    EXPECT_EQ(reserved->bytes, PDFCompressionTemporaryCapacity::requiredForPendingCandidate(
                                   bench.sourceSize, bench.sourceSize + infoSize, 1));
}

TEST(PDFCompressionSourceNormalizer, AFailedStageFallsBackToThePriorSourceWithOneLine) {
    const std::string monitoring = "PDF output monitoring rejected (phase=running, reason=path_type).";
    // The same poll also scans the run folder, which refuses any entry that
    // is no private plain file: which of the two checks meets the replaced
    // output first is the timing's choice.
    const std::string monitoringByScan =
        "PDF output monitoring rejected (phase=running, reason=directory_entry_unsafe, attempt=1).";
    struct Row {
        const char* name;
        Json behaviour;
        bool afterAppliedStage;
        std::string line;
        // Counts outputs that joined the owned list although the stage fell back.
        std::size_t outputsAdopted;
        bool quarantined;
        // A second accepted line for rows where either of two checks may speak first; empty means
        // that the main line alone will do.
        std::string orLine = "";
    };
    // An empty output with exit 0 is adopted first and found unusable afterwards, hence the count
    // of 1. A left temporary file is noticed before adoption, so that count is 0, but the run
    // folder ends up quarantined. The row with an applied stage checks that the fallback goes to
    // that stage's output and not back to the original source.
    const std::vector<Row> rows{
        {"Info tool exits 1", {{"failWith", "kaputt"}}, false, std::string(kInfoFailed) + "kaputt", 0, false},
        {"output replaced by a symbolic link", {{"outputMode", "symlink"}}, false, kInfoFailed + monitoring, 0, false,
         kInfoFailed + monitoringByScan},
        {"output replaced by a folder", {{"outputMode", "directory"}}, false, kInfoFailed + monitoring, 0, false,
         kInfoFailed + monitoringByScan},
        {"bilevel tool exits 1 after an applied stage", {{"failWith", "Bitmap kaputt"}}, true,
         std::string(kBilevelFailed) + "Bitmap kaputt", 0, false},
        {"empty output, exit 0", {{"outputMode", "empty"}}, false, std::string(kInfoFailed) + kNotCreated, 1, false},
        {"exit 0 beside a left temporary file", {{"outputMode", "leaveTemporary"}}, false,
         std::string(kInfoFailed) + "The temporary PDF workspace could not be validated safely.", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NormalizerBench bench;
        // Limited to the script runs: if the version probe misbehaved as well, the executable
        // check would fail before the stage had run.
        bench.installMuPDF(forScripts(row.behaviour));
        const Source input = row.afterAppliedStage ? bench.appliedCopy() : bench.snapshot;
        const auto stage = row.afterAppliedStage ? bench.bilevel() : bench.info();
        const std::size_t ownedBefore = bench.owned.size();

        const Source result = bench.normalize(stage, input);
        ASSERT_EQ(bench.diagnostics.size(), 1u);
        // Compares with the main line unless the alternative matched, so a mismatch prints the
        // expected main line.
        if (row.orLine.empty() || bench.diagnostics[0] != row.orLine) {
            EXPECT_EQ(bench.diagnostics[0], row.line);
        }
        // The fallback is recorded in the stages and so in the identity: after an applied stage
        // the new part follows a "|", while on the bare snapshot it stands alone.
        expectSame(result, input.withFallback(stage->strategySignature));
        EXPECT_EQ(result.identity(), (input.stages.empty() ? "" : input.identity() + "|") +
                                         stage->strategySignature + "=fallback");
        EXPECT_EQ(bench.owned.size(), ownedBefore + row.outputsAdopted);
        EXPECT_EQ(bench.scriptRuns().size(), 1u);
        EXPECT_NO_THROW(result.verifyForUse());
        EXPECT_EQ(bench.run.directory->quarantined(), row.quarantined);
    }
}

TEST(PDFCompressionSourceNormalizer, AnOutputAdoptedBeforeALaterFailureStaysOwned) {
    NormalizerBench bench;
    bench.installMuPDF({{"outputMode", "renameTemporary"}});
    // Changed between adoption and its digest.
    bench.normalizer.afterAdoption = [](const PDFCompressionPublishedOutput& output) {
        // The rename had succeeded and the output was already held, so this change has to be
        // caught by the checks after adoption.
        appendTo(output.url().path(), "%changed\n");
    };
    const Source result = bench.normalize(bench.info(), bench.snapshot);
    EXPECT_EQ(bench.diagnostics, (std::vector<std::string>{std::string(kInfoFailed) + kNotCreated}));
    expectSame(result, bench.snapshot.withFallback(kInfo));
    // The returned source no longer refers to this output, yet it stays in the list, because
    // ownership passed there at adoption and the later failure does not undo it.
    ASSERT_EQ(bench.owned.size(), 1u);
    EXPECT_EQ(bench.owned[0]->url().path(), bench.outputOf(kInfo));
}

TEST(PDFCompressionSourceNormalizer, AQuarantinedRunFolderSkipsEveryLaterStage) {
    struct Row {
        const char* name;
        bool byRemnant;  // else the marker alone says so
    };
    for (const Row row : {Row{"MuPDF left its temporary file", true}, Row{"the marker reads quarantined", false}}) {
        SCOPED_TRACE(row.name);
        NormalizerBench bench;
        Source prepared = bench.snapshot;
        std::vector<std::string> expectedLines;
        if (row.byRemnant) {
            // The exit code alone would give a plain fallback; the leftover .tmp file is what
            // quarantines the folder as well.
            bench.installMuPDF(forScripts({{"outputMode", "leaveTemporary"}, {"exitCode", 1}}));
            prepared = bench.normalize(bench.info(), prepared);
            ASSERT_EQ(bench.diagnostics.size(), 1u);
            // Finding the prefix at position 0 means "starts with". The cause is left open here
            // and copied into the expected lines below.
            EXPECT_EQ(bench.diagnostics[0].rfind(kInfoFailed, 0), 0u);
            EXPECT_TRUE(bench.run.directory->quarantined());
            EXPECT_TRUE(std::filesystem::exists(bench.outputOf(kInfo) + ".tmp"));
            expectedLines.push_back(bench.diagnostics[0]);
        } else {
            // The word with all 64 bits set is the quarantine mark. It is written straight to the
            // marker file, so the folder object still answers false, and the skips below prove
            // that the normalizer reads the marker too.
            ASSERT_EQ(Root::writeAndSyncReservationWord(Root::bigEndianWord(~std::uint64_t{0}),
                                                        bench.run.directory->markerDescriptor()),
                      Root::MarkerWriteResult::written);
            EXPECT_FALSE(bench.run.directory->quarantined());
        }
        const std::size_t runsBefore = bench.scriptRuns().size();
        const auto entries = support::testing::entriesOf(bench.runFolder());

        // The Info stage is asked for again even where it has already fallen back. Both calls must
        // return normally with a fallback, not throw, and each adds its own line.
        prepared = bench.normalize(bench.bilevel(), prepared);
        prepared = bench.normalize(bench.info(), prepared);
        expectedLines.push_back("MuPDF bilevel normalization: workspace quarantined; stage skipped");
        expectedLines.push_back("MuPDF null Info normalization: workspace quarantined; stage skipped");
        EXPECT_EQ(bench.diagnostics, expectedLines);
        EXPECT_EQ(prepared.url, bench.snapshot.url);
        // Stages are appended and never merged, so the Info id appears twice in the first row:
        // once for the failed run and once for the skipped one.
        EXPECT_EQ(prepared.identity(), row.byRemnant ? std::string(kInfo) + "=fallback|" + kBilevel + "=fallback|" +
                                                           kInfo + "=fallback"
                                                     : std::string(kBilevel) + "=fallback|" + kInfo + "=fallback");
        // No tool ran, no file was made.
        EXPECT_EQ(bench.scriptRuns().size(), runsBefore);
        EXPECT_EQ(support::testing::entriesOf(bench.runFolder()), entries);
        EXPECT_TRUE(bench.owned.empty());
    }
}

TEST(PDFCompressionSourceNormalizer, FailuresBeforeTheRunEndTheCompression) {
    struct Row {
        const char* name;
        std::function<void(NormalizerBench&)> arrange;
        // The marker for the real size is -2, because -1 is itself the value under test in the
        // first row.
        std::int64_t sourceSize;  // -2: the real one
        Case expected;
    };
    // In the overflow row the copy is already owned, and its size is added to a source size 10
    // below the maximum. A PDF is longer than 10 bytes, so the sum no longer fits into 64 bits. In
    // the last row the test itself takes the name that the stage's output would need.
    const std::vector<Row> rows{
        {"negative source size", [](NormalizerBench&) {}, -1, Case::temporaryWorkspaceUnavailable},
        {"retained bytes overflow",
         [](NormalizerBench& bench) { bench.appliedCopy(); },
         std::numeric_limits<std::int64_t>::max() - 10, Case::temporaryWorkspaceUnavailable},
        {"retention limit too small", [](NormalizerBench& bench) { bench.normalizer.maximumRetainedBytes = 1; }, -2,
         Case::insufficientTemporaryCapacity},
        {"executable changed since planning", [](NormalizerBench& bench) { appendTo(bench.mutool, "x"); }, -2,
         Case::processFailed},
        {"output name already taken", [](NormalizerBench& bench) { bench.run.candidate(kInfo); }, -2,
         Case::failedToCreateOutput},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NormalizerBench bench;
        // Planned before the arrangement, so that the row that changes mutool alters a tool the
        // plan already relies on.
        const auto stage = bench.info();
        row.arrange(bench);
        // Counted after the arrangement, because one row adds an owned output of its own.
        const std::size_t ownedBefore = bench.owned.size();
        const auto failure = processorFailure([&] {
            bench.normalize(stage, bench.snapshot,
                            row.sourceSize == -2 ? std::nullopt : std::optional<std::int64_t>(row.sourceSize));
        });
        EXPECT_EQ(failure, row.expected);
        // No script ran and no line was written: these failures come as exceptions alone, and the
        // caller gets no source to go on with.
        EXPECT_TRUE(bench.scriptRuns().empty());
        EXPECT_TRUE(bench.diagnostics.empty());
        EXPECT_EQ(bench.owned.size(), ownedBefore);
    }
}

// Falling back would mean going on with the very file that changed, so the error has to reach the
// caller. The input comes from an applied stage and carries a digest, which the bare snapshot does
// not have.
TEST(PDFCompressionSourceNormalizer, APriorSourceChangedAroundTheRunIsThrownNotFallenBack) {
    struct Row {
        const char* name;
        bool changedByTheRun;  // else before it
    };
    for (const Row row : {Row{"changed before the run", false}, Row{"changed during the run", true}}) {
        SCOPED_TRACE(row.name);
        NormalizerBench bench;
        const Source input = bench.appliedCopy();
        // Here the fake alters the stage's input while it runs, so a check before the run is not
        // enough; the source must be checked again afterwards. The run counts of 0 and 1 tell the
        // two checks apart.
        if (row.changedByTheRun) bench.installMuPDF(forScripts({{"changeFile", input.url.path()}}));
        else appendTo(input.url.path(), "%changed\n");
        EXPECT_EQ(processorFailure([&] { bench.normalize(bench.bilevel(), input); }), Case::failedToCreateOutput);
        EXPECT_EQ(bench.scriptRuns().size(), row.changedByTheRun ? 1u : 0u);
        EXPECT_TRUE(bench.diagnostics.empty());
        // Just the copy made at the start is owned; the output of the bilevel run was not added.
        EXPECT_EQ(bench.owned.size(), 1u);
    }
}

TEST(PDFCompressionSourceNormalizer, CancellationIsThrownAndNeverBecomesAFallback) {
    {
        SCOPED_TRACE("cancelled before the stage");
        NormalizerBench bench;
        const auto stage = bench.info();
        const auto entries = support::testing::entriesOf(bench.runFolder());
        std::stop_source stop;
        stop.request_stop();
        // normalize() takes no stop token; it learns of the cancellation through this scope, which
        // must be open around the call.
        support::CancellationScope scope(stop.get_token());
        EXPECT_THROW(bench.normalize(stage, bench.snapshot), support::CancellationError);
        EXPECT_TRUE(bench.runner->commands.empty());
        EXPECT_EQ(support::testing::entriesOf(bench.runFolder()), entries);
        EXPECT_TRUE(bench.diagnostics.empty());
    }
    {
        SCOPED_TRACE("cancelled while the tool runs");
        NormalizerBench bench;
        // Cancelled once the script runs: the tool's revalidation before it
        // can take longer than any fixed delay on a busy machine.
        const testing::ToolReadySignal scriptRuns(bench.folder / "script-runs");
        // The fake signals through the ready path once the script has begun and then sleeps, so
        // the stop arrives while the tool is running.
        bench.installMuPDF(forScripts({{"ready", scriptRuns.path()}, {"sleepSeconds", 600}}));
        const auto stage = bench.info();
        std::stop_source stop;
        support::CancellationScope scope(stop.get_token());
        std::chrono::steady_clock::time_point cancelledAt;
        std::jthread canceller([&] {
            // An EXPECT and not an ASSERT, so the stop is requested even when the signal never
            // came and the main thread is not left waiting for the tool.
            EXPECT_TRUE(scriptRuns.await()) << "the script never ran";
            cancelledAt = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        EXPECT_THROW(bench.normalize(stage, bench.snapshot), support::CancellationError);
        const auto ended = std::chrono::steady_clock::now();
        // The join comes before cancelledAt is read: the other thread writes it, and without the
        // join the two accesses could race.
        canceller.join();
        // Stopped, not waited for: the tool would sleep ten minutes, and its
        // run's timeout is about a minute.
        EXPECT_LT(std::chrono::duration<double>(ended - cancelledAt).count(), 30.0);
        // The command was issued, but no output was adopted and no fallback line written.
        EXPECT_EQ(bench.runner->commands.size(), 1u);
        EXPECT_TRUE(bench.diagnostics.empty());
        EXPECT_TRUE(bench.owned.empty());
    }
    {
        SCOPED_TRACE("cancelled once the output is adopted");
        NormalizerBench bench;
        bench.installMuPDF({{"outputMode", "renameTemporary"}});
        std::stop_source stop;
        support::CancellationScope scope(stop.get_token());
        // The hook runs after the output has joined the owned list, so the stop falls into the
        // steps that follow adoption. The tool had succeeded, and the stage must still throw.
        bench.normalizer.afterAdoption = [&](const PDFCompressionPublishedOutput&) { stop.request_stop(); };
        EXPECT_THROW(bench.normalize(bench.info(), bench.snapshot), support::CancellationError);
        EXPECT_TRUE(bench.diagnostics.empty());
        // Owned from adoption on, whatever follows.
        EXPECT_EQ(bench.owned.size(), 1u);
    }
    {
        SCOPED_TRACE("cancelled as the adopted output fails its check");
        NormalizerBench bench;
        bench.installMuPDF({{"outputMode", "renameTemporary"}});
        std::stop_source stop;
        support::CancellationScope scope(stop.get_token());
        // The changed output's own failure is what reaches the normalizer.
        bench.normalizer.afterAdoption = [&](const PDFCompressionPublishedOutput& output) {
            appendTo(output.url().path(), "%changed\n");
            // Both things have happened by the time the hook returns: the output is changed and
            // the stop requested. Without the stop the same change ends in a fallback line, as an
            // earlier test shows; with it the cancellation wins and no line is written.
            stop.request_stop();
        };
        EXPECT_THROW(bench.normalize(bench.info(), bench.snapshot), support::CancellationError);
        EXPECT_TRUE(bench.diagnostics.empty());
        EXPECT_EQ(bench.owned.size(), 1u);
    }
}

}  // namespace
}  // namespace media_compression
