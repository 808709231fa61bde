// Refining the validated winner in a real run folder with the fake mutool
// (which replaces its output by rename, as MuPDF does, or writes chosen
// bytes): when it is tried at all, what it runs, when its file wins, what
// is kept and said otherwise, what ends the compression, and the reuse of
// cached refinement bytes.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_candidate_validation_session.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "media_compression/pdf_compression_winner_refinement.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support_testing/files.hpp"
#include "staged_generation_fixture.hpp"

namespace media_compression {
namespace {

using support::FileURL;
using testing::Json;
using Refinement = PDFCompressionRefinement;
using Mode = PDFCompressionMode;
using Case = PDFCompressionProcessorError::Case;
using Verdict = PDFCompressionPageValidationResult::Kind;
using Outcome = PDFCompressionCandidateObservation::Outcome;
using Lines = std::vector<std::string>;

// Equals 16 × 1024³ bytes, far above the file sizes used here, so the workspace check passes
// unless a row lowers the limit, as the one with a limit of 1 does.
constexpr std::int64_t kRetentionLimit = 17'179'869'184;
// Compared with the diagnostics for exact equality, as are the other expected lines below, so
// rewording a message in the refinement means changing it here too.
const std::string kNoSavings = "Refinement: no validated additional savings; kept validated winner";
const std::string kAnalysisUnavailable = "Refinement: intermediate analysis unavailable; kept validated winner";
// Serves three purposes: the candidate's id, the stem of the file name by which the fake
// recognises that it is reading the winner, and a part of the expected strategy signature.
const std::string kWinnerID = "mupdf-image-lossy-fullfonts-v1-dpi180-q72";

// Runs commands for real; when asked, stops the task while the
// refinement's "clean" runs (not the binding's bare "clean" probe): once
// `toolStarted` answers that the tool is there, however late a busy
// machine starts it.
class StoppingRunner final : public PDFCompressionCommandRunning {
public:
    // The same runner is given to the executable session and to the refinement, so the binding's
    // probes and the refinement's own pass both come through here.
    PDFCompressionCommandResult run(const PDFCompressionCommand& command) const override {
        // Probes count as well. A test that expects 0 therefore says that the tool was not even
        // asked for its version.
        ++runs;
        // Declared outside the condition so that it lives until the command is done. Its
        // destructor then requests a stop and joins, so the thread cannot outlast this call or the
        // stop source it points to.
        std::jthread stopper;
        // The first argument is the executable, so a bare "clean" has two arguments and is let
        // through, while the refinement's call adds options and paths and has more than two.
        if (stopAtClean && toolStarted && command.arguments.size() > 2 && command.arguments[1] == "clean")
            stopper = std::jthread([stop = stopAtClean, started = toolStarted](std::stop_token ended) {
                // Leaves the loop either when the tool is seen or when the command has ended and
                // the destructor of `stopper` asks this thread to finish. Without the second
                // condition, a tool that never shows up would make the join wait forever.
                while (!ended.stop_requested() && !started())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // A command that ended before the tool was seen must not cancel the task
                // afterwards.
                if (!ended.stop_requested()) stop->request_stop();
            });
        return SystemPDFCompressionCommandRunner().run(command);
    }
    // Borrowed, not owned: the test keeps the source alive for the whole call. Null leaves
    // commands undisturbed.
    std::stop_source* stopAtClean = nullptr;
    // Called on the stopper thread while the command runs, so it must not touch state that the
    // test thread is changing, and it must not throw, since an exception leaving a thread function
    // terminates the process.
    std::function<bool()> toolStarted;
    mutable int runs = 0;
};

PDFCompressionAnalysis analysisOf(std::vector<PDFPageAnalysis> pages, bool tagged = false,
                                  PDFPreservationDecision decision = PDFPreservationDecision::compressible()) {
    // Taken before the pages are moved. Reading the size inside the constructor call could see the
    // emptied vector, because the order in which arguments are evaluated is not fixed.
    const auto count = static_cast<std::int64_t>(pages.size());
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, count, std::move(pages), false, tagged,
                                  false, decision, std::nullopt, std::nullopt);
}

// An image is represented by one default-made entry: the rows only need the page to have an image,
// not details about it.
PDFPageAnalysis pageOf(PDFPageClassification classification, bool image = false, bool limited = false) {
    PDFPageAnalysis page;
    page.classification = classification;
    page.contentTraversalWasLimited = limited;
    if (image) page.images.push_back(PDFImageAnalysis{});
    return page;
}

// The original, its run folder with the winner adopted as the pipeline
// adopts outputs, the fake mutool, a session validating against the
// original and a cache of the bench's own.
struct RefinementBench {
    testing::ScopedCacheFolder cacheFolder;
    support::testing::TemporaryFolder folder;
    // From here on the order of the members matters, since the initialisers use earlier ones: the
    // tool needs the folder and the log path, the toolchain needs the tool's path, the executable
    // session needs toolchain and runner, and the validation session looks at `verdict`.
    std::string original = testing::makePDF(folder.path(), "Rechnung.pdf");
    std::string runLog = folder / "mutool-runs.jsonl";
    std::string mutool = installMuPDF(Json::object());
    std::unique_ptr<testing::RunFolder> run = std::make_unique<testing::RunFolder>(original);
    std::shared_ptr<StoppingRunner> runner = std::make_shared<StoppingRunner>();
    PDFCompressionToolchain toolchain = mupdfToolchain(PDFCompressionToolState::available);
    std::unique_ptr<PDFCompressionExecutableSession> executables = newExecutables();
    PDFCompressionValidationCache cache{PDFCompressionValidationCache::sharedMaximumEntries,
                                        PDFCompressionValidationCache::sharedMaximumBytes};
    // The winner is at index 0 when it is owned, and the refinement appends its own file, which
    // the tests therefore find at index 1.
    std::vector<std::unique_ptr<PDFCompressionPublishedOutput>> owned;
    Lines diagnostics;
    std::vector<PDFCompressionCandidateObservation> observations;
    // Absent: the real verdicts of the structural and page checks.
    std::optional<Verdict> verdict = Verdict::accepted;
    // Counts calls of the replaced page check only. It stays 0 when `verdict` is absent and the
    // real checks run.
    int validations = 0;
    std::unique_ptr<PDFCompressionCandidateValidationSession> validation = newSession();
    // Absent: the engine's analyzer reads the winner.
    std::optional<PDFCompressionAnalysis> analysis;
    std::int64_t retentionLimit = kRetentionLimit;
    // Drives the fake clock in `refine`, so measured durations do not depend on the machine.
    int clockReads = 0;

    // Outputs are released first and the run folder they were adopted from next, while the
    // sessions and the temporary folder still exist. The bench can be neither copied nor moved,
    // which the lambdas capturing `this` rely on.
    ~RefinementBench() {
        owned.clear();
        run.reset();
    }

    std::string installMuPDF(Json behaviour) {
        // Set on each installation, so a tool installed again with another behaviour goes on
        // writing to the same log, and the run counts cover the whole test.
        behaviour["runLog"] = runLog;
        return testing::installFakeTool(folder.path(), "mutool", behaviour);
    }
    // What the fake does when it reads the winner's file; its version and
    // capability probes stay plain.
    void refinementDoes(const Json& behaviour) { installMuPDF({{"reading " + kWinnerID + ".pdf", behaviour}}); }
    PDFCompressionToolchain mupdfToolchain(PDFCompressionToolState state) const {
        // Starts from a toolchain without tools and fills in MuPDF alone.
        PDFCompressionToolchain chain = PDFCompressionToolchain::missing(std::nullopt);
        chain.mupdf = {PDFCompressionTool::mupdf, FileURL::fromPath(mutool), "1.28.0", state, false};
        return chain;
    }
    // Built from the toolchain as it is now: a test that replaces `toolchain` has to call this
    // again and store the result.
    std::unique_ptr<PDFCompressionExecutableSession> newExecutables() const {
        return std::make_unique<PDFCompressionExecutableSession>(toolchain, true, runner);
    }
    PDFCompressionCacheKey keyOf(const PDFCompressionCandidate& candidate) const {
        PDFCompressionCacheKey key;
        // The folder stands for the source and is the same for the whole bench. The signature does
        // the telling apart: a refinement's signature holds the digest of the winner's bytes, so
        // equal winners share a key across run folders and changed bytes lead to another key.
        key.sourceIdentity = folder.path();
        key.strategySignature = candidate.strategySignature;
        return key;
    }
    std::unique_ptr<PDFCompressionCandidateValidationSession> newSession() {
        PDFCompressionCandidateValidationSession::ValidationOverride decide;
        // Presence is checked when the session is built, but the value is read on each call. After
        // `verdict.reset()` a new session is needed, or the old override would read an empty
        // optional.
        if (verdict)
            decide = [this](const FileURL&, const FileURL&, const std::vector<std::int64_t>&, Mode) {
                ++validations;
                return PDFCompressionPageValidationResult{*verdict, {}};
            };
        return std::make_unique<PDFCompressionCandidateValidationSession>(
            FileURL::fromPath(original), Mode::automatic, analysisOf({pageOf(PDFPageClassification::digital)}),
            PDFCompressionStructuralValidator(), std::move(decide),
            [this](const PDFCompressionCandidate& candidate) { return keyOf(candidate); });
    }
    // The winner's file in the run folder, held as an owned output.
    PDFGeneratedCandidate winner(const std::string& bytes, Refinement kind = Refinement::losslessCleanup,
                                 bool ownIt = true) {
        const auto [url, descriptor] = run->candidate(kWinnerID);
        // The bytes go in before the adoption, because the adopted output carries the file's
        // identity, including its size, and later checks compare the file with it.
        run->directory->replaceContents(bytes, url);
        // Hands over a duplicate of the descriptor that is closed on exec, so a started tool does
        // not inherit it.
        auto output = run->directory->adoptCandidate(url, [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
        // When not kept, the output is released at the end of this function, and the caller gets a
        // winner that nothing in `owned` holds.
        if (ownIt) owned.push_back(std::move(output));
        PDFCompressionCandidate candidate =
            testing::staged::mupdfCandidate(kWinnerID, testing::staged::cleanArguments(mutool, false));
        // The refinement puts an arrow and its own name after this one, which is why the expected
        // strategy names begin with it.
        candidate.strategyName = "MuPDF image optimized (180 DPI, full fonts)";
        candidate.refinement = kind;
        return {candidate, url, static_cast<std::int64_t>(bytes.size())};
    }
    PDFGeneratedCandidate refine(const PDFGeneratedCandidate& won, Mode mode = Mode::automatic) {
        // Made anew for each call, so between two calls of one test only the bench's members,
        // above all the cache, carry anything over.
        PDFCompressionWinnerRefinement refinement(toolchain, runner, retentionLimit);
        refinement.cache = &cache;
        // Each reading is 250 ms after the one before. A start read as 250,000,000 and an end read
        // as 500,000,000 give 0.25 s, the duration the tests expect, so an additional reading in
        // between would show up as 0.5 s.
        refinement.uptimeNanoseconds = [this] { return static_cast<std::uint64_t>(++clockReads) * 250'000'000; };
        if (analysis) refinement.analyze = [this](const FileURL&) { return *analysis; };
        return refinement.refine(won, mode, static_cast<std::int64_t>(std::filesystem::file_size(original)),
                                 *run->directory, *executables, owned, *validation, diagnostics,
                                 [this](const PDFCompressionCandidateObservation& observation) {
                                     observations.push_back(observation);
                                 },
                                 [this](const PDFCompressionCandidate& candidate) { return keyOf(candidate); });
    }
    // The refinement's own runs, without the binding's probes ("-v" and
    // a bare "clean" for its usage).
    std::vector<Json> cleanRuns() const {
        std::vector<Json> cleans;
        for (const auto& run : testing::staged::runsOf(runLog)) {
            const auto arguments = testing::staged::argumentsOf(run);
            if (arguments.size() > 2 && arguments[1] == "clean") cleans.push_back(run);
        }
        return cleans;
    }
    // Whether a run of the refinement's own is logged whole; the fake may
    // be writing its line still.
    bool loggedCleanRun() const {
        const std::string log = support::testing::readFile(runLog);
        // Cuts the log after its last line break, so a line still being written never reaches the
        // parser. From "A\nB" only "A\n" is looked at, and B is found on a later poll.
        const auto end = log.rfind('\n');
        if (end == std::string::npos) return false;
        std::istringstream lines(log.substr(0, end + 1));
        for (std::string line; std::getline(lines, line);) {
            const auto arguments = testing::staged::argumentsOf(Json::parse(line));
            if (arguments.size() > 2 && arguments[1] == "clean") return true;
        }
        return false;
    }
    // A file of exactly `size` bytes the fake writes as its output.
    std::string refinedBytesFile(std::int64_t size) {
        // The size is part of the name, so files of different sizes can exist side by side in one
        // bench.
        const std::string path = folder / ("refined-" + std::to_string(size) + ".pdf");
        support::testing::writeFile(path, testing::staged::pdfOfSize(size));
        return path;
    }
};

// Compares location, size, id and signature, not the bytes. Tests that care about the content
// check the held file's identity or read it.
bool sameWinner(const PDFGeneratedCandidate& result, const PDFGeneratedCandidate& winner) {
    return result.fileURL == winner.fileURL && result.sizeBytes == winner.sizeBytes &&
           result.candidate.id == winner.candidate.id &&
           result.candidate.strategySignature == winner.candidate.strategySignature;
}

TEST(PDFCompressionWinnerRefinement, WhenTheWinnerStaysWithoutAWord) {
    // The defaults describe a case in which MuPDF is usable and the engine reads the winner
    // itself, so a row names only what departs from that. An absent `mupdf` means a toolchain
    // without the tool.
    struct Row {
        const char* name;
        Mode mode;
        Refinement kind;
        std::optional<PDFCompressionToolState> mupdf = PDFCompressionToolState::available;
        std::optional<PDFCompressionAnalysis> analysis = std::nullopt;
    };
    const auto digital = pageOf(PDFPageClassification::digital);
    const auto scan = pageOf(PDFPageClassification::scan, true);
    // The mode rows each use a different refinement kind, to show that the mode decides before the
    // kind matters. The analysis rows pair a kind with a document it does not suit: for scan
    // images, a single page that is not a scan is enough.
    const std::vector<Row> rows{
        {"smaller file", Mode::smallerFile, Refinement::losslessCleanup},
        {"maximum quality", Mode::maximumQuality, Refinement::fontSubsetCleanup},
        {"extreme", Mode::extreme, Refinement::scanImages},
        {"no refinement kind", Mode::automatic, Refinement::none},
        {"MuPDF missing", Mode::automatic, Refinement::losslessCleanup, std::nullopt},
        {"MuPDF too old", Mode::automatic, Refinement::losslessCleanup, PDFCompressionToolState::unsupportedVersion},
        {"the analysis keeps the original", Mode::automatic, Refinement::losslessCleanup,
         PDFCompressionToolState::available,
         analysisOf({digital}, false, PDFPreservationDecision::keepOriginal(PDFPreservationReason::digitalSignature))},
        {"font subset over a page with an image", Mode::automatic, Refinement::fontSubsetCleanup,
         PDFCompressionToolState::available, analysisOf({digital, pageOf(PDFPageClassification::digital, true)})},
        {"scan images over a tagged scan", Mode::automatic, Refinement::scanImages, PDFCompressionToolState::available,
         analysisOf({scan}, true)},
        {"scan images with a digital page", Mode::automatic, Refinement::scanImages,
         PDFCompressionToolState::available, analysisOf({scan, digital})},
        {"scan images with a hybrid page", Mode::automatic, Refinement::scanImages,
         PDFCompressionToolState::available, analysisOf({scan, pageOf(PDFPageClassification::hybrid, true)})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RefinementBench bench;
        bench.toolchain = row.mupdf ? bench.mupdfToolchain(*row.mupdf) : PDFCompressionToolchain::missing(std::nullopt);
        // The session made with the bench still holds the default toolchain and has to be replaced
        // after the row has set its own.
        bench.executables = bench.newExecutables();
        bench.analysis = row.analysis;
        const auto won = bench.winner(support::testing::readFile(bench.original), row.kind);
        // Counted after the winner was placed, so an equal count afterwards shows that no file was
        // reserved for a refinement.
        const auto entriesBefore = bench.run->directory->candidates().size();

        EXPECT_TRUE(sameWinner(bench.refine(won, row.mode), won));
        EXPECT_EQ(bench.diagnostics, Lines{});
        EXPECT_TRUE(bench.observations.empty());
        EXPECT_EQ(bench.runner->runs, 0);
        EXPECT_EQ(bench.owned.size(), 1u);
        EXPECT_EQ(bench.run->directory->candidates().size(), entriesBefore);
    }
}

TEST(PDFCompressionWinnerRefinement, AWinnerThatIsNotOwnedEndsTheCompression) {
    RefinementBench bench;
    const auto won = bench.winner(support::testing::readFile(bench.original), Refinement::losslessCleanup, false);
    // An unowned winner cannot be vouched for, so the refinement throws instead of handing it back
    // as kept, and does so before any command runs.
    EXPECT_EQ(testing::processorFailure([&] { bench.refine(won); }), Case::failedToCreateOutput);
    EXPECT_EQ(bench.diagnostics, Lines{});
    EXPECT_EQ(bench.runner->runs, 0);
}

// Sizes of winner and refined file, as the savings rule sees them: at
// least max(ceil(winner / 50), 1,024) bytes less.
TEST(PDFCompressionWinnerRefinement, TheRefinedFileWinsOnlyWhenMeaningfullySmallerAndValidated) {
    struct Row {
        std::int64_t winnerSize;
        std::int64_t refinedSize;
        Verdict verdict;
        bool wins;
    };
    // For 100,000 bytes the rule asks for 2,000: 98,000 saves just that, 98,001 only 1,999. For
    // 10,000 bytes a fiftieth is 200, so the floor of 1,024 applies: 8,976 meets it, 8,977 misses
    // it by one. The last two rows are small enough and lose by their verdict alone.
    const std::vector<Row> rows{
        {100'000, 98'000, Verdict::accepted, true},  {100'000, 98'001, Verdict::accepted, false},
        {10'000, 8'976, Verdict::accepted, true},    {10'000, 8'977, Verdict::accepted, false},
        {100'000, 60'000, Verdict::rejected, false}, {100'000, 60'000, Verdict::unavailable, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.winnerSize) + " -> " + std::to_string(row.refinedSize));
        RefinementBench bench;
        bench.verdict = row.verdict;
        bench.validation = bench.newSession();
        bench.refinementDoes({{"writeFile", bench.refinedBytesFile(row.refinedSize)}});
        const auto won = bench.winner(testing::staged::pdfOfSize(row.winnerSize));

        const auto result = bench.refine(won);

        ASSERT_EQ(bench.cleanRuns().size(), 1u);
        // The refined file is adopted whether or not it wins, so a losing file is also held in
        // `owned`.
        ASSERT_EQ(bench.owned.size(), 2u);
        const auto& refinedOutput = *bench.owned[1];
        EXPECT_EQ(refinedOutput.identity().size, row.refinedSize);
        ASSERT_EQ(bench.observations.size(), 1u);
        EXPECT_EQ(bench.observations[0].outcome, Outcome::generated);
        EXPECT_EQ(bench.observations[0].outputBytes, row.refinedSize);
        EXPECT_EQ(bench.observations[0].seconds, 0.25);
        // Screen, then the full validation, only for a file small enough.
        const bool smallEnough = row.wins || row.verdict != Verdict::accepted;
        // 98,001 gives 0, since size is checked first. A rejected or unavailable verdict gives 1,
        // since the screen already ends it. An accepted 98,000 gives 2.
        EXPECT_EQ(bench.validations, !smallEnough ? 0 : row.verdict == Verdict::accepted ? 2 : 1);
        if (row.wins) {
            EXPECT_EQ(result.fileURL, refinedOutput.url());
            EXPECT_EQ(result.sizeBytes, row.refinedSize);
            // The result is the refinement's own candidate under its own id, not the winner with a
            // new file.
            EXPECT_EQ(result.candidate.id, bench.observations[0].candidateID);
            EXPECT_EQ(result.candidate.strategyName,
                      "MuPDF image optimized (180 DPI, full fonts) \u2192 MuPDF lossless content rewrite");
            EXPECT_EQ(bench.diagnostics, Lines{"Refinement: " + std::to_string(row.winnerSize) + " \u2192 " +
                                               std::to_string(row.refinedSize) +
                                               " bytes, validated against original"});
        } else {
            EXPECT_TRUE(sameWinner(result, won));
            EXPECT_EQ(bench.diagnostics, Lines{kNoSavings});
        }
    }
}

TEST(PDFCompressionWinnerRefinement, TheRefinementRunsItsPassOverTheWinnersFile) {
    RefinementBench bench;
    bench.refinementDoes({{"outputMode", "renameTemporary"}});
    // A page whose content could not be walked whole: no image options.
    PDFPageAnalysis limited = pageOf(PDFPageClassification::digital, false, true);
    // One limited page among two is enough to hold back the image options for the whole document.
    bench.analysis = analysisOf({limited, pageOf(PDFPageClassification::digital)});
    // Padded after its end until the digest's Base64 has both "+" and "/":
    // neither may become the URL alphabet's "-" or "_".
    std::string bytes = support::testing::readFile(bench.original);
    // Roughly one digest in four has both characters, so this ends after a few rounds. Each round
    // adds a short comment line and hashes everything again, and `bytes` leaves the loop as the
    // very content whose digest qualified.
    for (;;) {
        support::Sha256 hash;
        hash.update(bytes);
        const auto digest = hash.finish();
        const std::string text =
            support::base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        if (text.find('+') != std::string::npos && text.find('/') != std::string::npos) break;
        bytes += "%\n";
    }
    const auto won = bench.winner(bytes);

    bench.refine(won);

    const auto runs = bench.cleanRuns();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(bench.owned.size(), 2u);
    const auto arguments = testing::staged::argumentsOf(runs[0]);
    // The pinned executable, the options, the winner's file, the new file.
    EXPECT_EQ(Lines(arguments.begin() + 1, arguments.end()),
              (Lines{"clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "--structure=keep", won.fileURL.path(),
                     bench.owned[1]->url().path()}));
    EXPECT_EQ(runs[0]["cwd"], bench.run->directory->url().path());
    EXPECT_EQ(bench.owned[1]->url().deletingLastPathComponent().path(), bench.run->directory->url().path());
    EXPECT_TRUE(bench.owned[1]->url().lastPathComponent().starts_with("refinement-"));
    ASSERT_EQ(bench.observations.size(), 1u);
    // The shorter name goes with the pass without image options. The tests without a limited page
    // expect "MuPDF lossless content rewrite" instead.
    EXPECT_EQ(bench.observations[0].strategyName,
              "MuPDF image optimized (180 DPI, full fonts) \u2192 MuPDF lossless");
    // The signature carries the winner's digest in standard Base64.
    const std::string digest = support::testing::commandOutput(
        "openssl dgst -sha256 -binary " + support::testing::shellQuoted(won.fileURL.path()) + " | base64 -w0");
    EXPECT_EQ(bench.observations[0].strategySignature,
              "refinement-v1:mupdf-image-lossy-fullfonts-v1-dpi180-q72:" + digest + ":mupdf-lossless-clean-v4");
    // The rewrite renders like the winner: a replaced file was adopted.
    EXPECT_EQ(testing::rendering(bench.owned[1]->url().path()), testing::rendering(won.fileURL.path()));
}

TEST(PDFCompressionWinnerRefinement, WhatKeepsTheWinnerWithAReason) {
    // Empty `winnerBytes` stands for a generated PDF of 50,000 bytes. An absent `observed` means
    // that no observation may be reported, which goes with the rows whose `cleanRuns` is 0.
    struct Row {
        const char* name;
        Json behaviour;
        std::string winnerBytes = "";
        std::int64_t retentionLimit = kRetentionLimit;
        std::string line = "";
        std::optional<Outcome> observed = std::nullopt;
        int cleanRuns = 1;
    };
    // The first two rows reach the tool, the last two stop before it. An empty output counts as a
    // finished run without savings and gets the ordinary line, while a failure carries the tool's
    // own message.
    const std::vector<Row> rows{
        {"an empty output", {{"outputMode", "empty"}}, "", kRetentionLimit, kNoSavings, Outcome::empty},
        {"the tool fails", {{"failWith", "kaputt: object 7 missing"}}, "", kRetentionLimit,
         "Refinement failed; kept validated winner: kaputt: object 7 missing", Outcome::failed},
        {"no room in the workspace", Json::object(), "", 1,
         "Refinement failed; kept validated winner: There is not enough temporary disk space to validate PDF "
         "compression safely.",
         std::nullopt, 0},
        {"the winner cannot be analysed", Json::object(), "%PDF-1.7\nnot really\n", kRetentionLimit,
         kAnalysisUnavailable, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RefinementBench bench;
        bench.refinementDoes(row.behaviour);
        bench.retentionLimit = row.retentionLimit;
        const auto won =
            bench.winner(row.winnerBytes.empty() ? testing::staged::pdfOfSize(50'000) : row.winnerBytes);

        EXPECT_TRUE(sameWinner(bench.refine(won), won));
        EXPECT_EQ(bench.diagnostics, Lines{row.line});
        EXPECT_EQ(static_cast<int>(bench.cleanRuns().size()), row.cleanRuns);
        ASSERT_EQ(bench.observations.size(), row.observed ? 1u : 0u);
        if (row.observed) {
            EXPECT_EQ(bench.observations[0].outcome, *row.observed);
            EXPECT_EQ(bench.observations[0].outputBytes, std::nullopt);
        }
        EXPECT_EQ(bench.validations, 0);
        // Neither an empty output nor a failure may leave an entry, or a later run could take it
        // for a result.
        EXPECT_EQ(bench.cache.entryCount(), 0);
        // The winner itself is untouched and still the held file.
        EXPECT_NO_THROW(bench.owned[0]->verifyIdentity());
    }
}

TEST(PDFCompressionWinnerRefinement, AMuPDFStoppedBeforeItsRenameLeavesItsTemporaryFileAndTheWinner) {
    RefinementBench bench;
    bench.refinementDoes({{"outputMode", "leaveTemporary"}, {"exitCode", 1}});
    const auto won = bench.winner(testing::staged::pdfOfSize(50'000));

    EXPECT_TRUE(sameWinner(bench.refine(won), won));
    ASSERT_EQ(bench.diagnostics.size(), 1u);
    EXPECT_TRUE(bench.diagnostics[0].starts_with("Refinement failed; kept validated winner: ")) << bench.diagnostics[0];
    // The unverified remnant stays beside the refinement's file, and the
    // run folder is quarantined: nothing more runs there.
    EXPECT_TRUE(bench.run->directory->quarantined());
    const auto entries = support::testing::entriesOf(bench.run->directory->url().path());
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& name) {
                                return name.starts_with("refinement-") && name.ends_with(".pdf.tmp");
                            }),
              1);
    ASSERT_EQ(bench.observations.size(), 1u);
    EXPECT_EQ(bench.observations[0].outcome, Outcome::failed);
}

TEST(PDFCompressionWinnerRefinement, AWinnerChangedDuringTheRunEndsTheCompression) {
    RefinementBench bench;
    // Placed before the behaviour is installed, because the fake needs the path of the winner it
    // is to change.
    const auto won = bench.winner(testing::staged::pdfOfSize(100'000));
    // 60,000 bytes would be a clear saving, so it is the changed winner, not the size, that ends
    // this run.
    bench.refinementDoes({{"writeFile", bench.refinedBytesFile(60'000)}, {"changeFile", won.fileURL.path()}});

    EXPECT_EQ(testing::processorFailure([&] { bench.refine(won); }), Case::failedToCreateOutput);
    ASSERT_EQ(bench.cleanRuns().size(), 1u);
    // No outcome line, never the winner back, and nothing validated.
    EXPECT_EQ(bench.diagnostics, Lines{});
    EXPECT_EQ(bench.validations, 0);
}

TEST(PDFCompressionWinnerRefinement, CancellationIsRaisedNeverTurnedIntoAKeptWinner) {
    {
        SCOPED_TRACE("during the tool run");
        RefinementBench bench;
        bench.refinementDoes({{"sleepSeconds", 20}});
        const auto won = bench.winner(testing::staged::pdfOfSize(50'000));
        std::stop_source stop;
        bench.runner->stopAtClean = &stop;
        // The fake logs its run before it sleeps.
        bench.runner->toolStarted = [&bench] { return bench.loggedCleanRun(); };
        // Makes the token the one in force on this thread. The stop itself comes from the runner's
        // stopper thread while this thread waits for the tool.
        support::CancellationScope scope(stop.get_token());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(bench.refine(won), support::CancellationError);
        // The tool had started and was stopped long before its 20 seconds.
        EXPECT_EQ(bench.cleanRuns().size(), 1u);
        // The margin below 20 seconds leaves room for a slow machine and still shows that the
        // sleep was cut short.
        EXPECT_LT(testing::secondsSince(started), 15);
        EXPECT_EQ(bench.diagnostics, Lines{});
        // The cancelled run is still reported to the observer, although the call then ends with an
        // exception.
        ASSERT_EQ(bench.observations.size(), 1u);
        EXPECT_EQ(bench.observations[0].outcome, Outcome::cancelled);
    }
    {
        SCOPED_TRACE("as a failure of the tool is handled");
        RefinementBench bench;
        bench.refinementDoes({{"failWith", "kaputt: object 7 missing"}});
        const auto won = bench.winner(testing::staged::pdfOfSize(50'000));
        std::stop_source stop;
        support::CancellationScope scope(stop.get_token());
        // The tool's own failure, not a cancellation, is what propagates;
        // the task is cancelled while it does (at its observation).
        PDFCompressionWinnerRefinement refinement(bench.toolchain, bench.runner, kRetentionLimit);
        refinement.cache = &bench.cache;
        EXPECT_THROW(refinement.refine(
                         won, Mode::automatic, 1000, *bench.run->directory, *bench.executables, bench.owned,
                         *bench.validation, bench.diagnostics,
                         [&](const PDFCompressionCandidateObservation& observation) {
                             bench.observations.push_back(observation);
                             stop.request_stop();
                         },
                         [&](const PDFCompressionCandidate& candidate) { return bench.keyOf(candidate); }),
                     support::CancellationError);
        EXPECT_EQ(bench.cleanRuns().size(), 1u);
        ASSERT_EQ(bench.observations.size(), 1u);
        EXPECT_EQ(bench.observations[0].outcome, Outcome::failed);
        // Cancellation takes precedence over the tool's failure: the line about a kept winner must
        // not appear.
        EXPECT_EQ(bench.diagnostics, Lines{});
    }
    {
        SCOPED_TRACE("before it starts");
        RefinementBench bench;
        const auto won = bench.winner(testing::staged::pdfOfSize(50'000));
        std::stop_source stop;
        stop.request_stop();
        support::CancellationScope scope(stop.get_token());
        EXPECT_THROW(bench.refine(won), support::CancellationError);
        EXPECT_EQ(bench.runner->runs, 0);
        EXPECT_EQ(bench.diagnostics, Lines{});
    }
}

TEST(PDFCompressionWinnerRefinement, CachedRefinementBytesAreWrittenBackWithoutATool) {
    RefinementBench bench;
    bench.refinementDoes({{"writeFile", bench.refinedBytesFile(60'000)}});
    const std::string winnerBytes = testing::staged::pdfOfSize(100'000);
    const auto first = bench.refine(bench.winner(winnerBytes));
    ASSERT_EQ(first.sizeBytes, 60'000);
    ASSERT_EQ(bench.cleanRuns().size(), 1u);
    // Inserted once, as the refined file's bytes.
    EXPECT_EQ(bench.cache.entryCount(), 1);
    // Read now, because replacing the run folder below takes this file away.
    const std::string refinedBytes = support::testing::readFile(first.fileURL.path());

    // A later run of the process over byte-identical winner bytes.
    bench.owned.clear();
    // The new folder is created before the old one is released, so the two have different paths
    // and the comparison of the file URLs below means something.
    bench.run = std::make_unique<testing::RunFolder>(bench.original);
    bench.executables = bench.newExecutables();
    bench.diagnostics.clear();
    bench.observations.clear();
    const auto second = bench.refine(bench.winner(winnerBytes));

    // The log covers both calls, so a count still at 1 shows that the second one did without the
    // tool.
    EXPECT_EQ(bench.cleanRuns().size(), 1u);
    EXPECT_EQ(bench.cache.entryCount(), 1);
    EXPECT_NE(second.fileURL, first.fileURL);
    EXPECT_EQ(second.sizeBytes, 60'000);
    EXPECT_EQ(support::testing::readFile(second.fileURL.path()), refinedBytes);
    const std::string name = "MuPDF image optimized (180 DPI, full fonts) \u2192 MuPDF lossless content rewrite";
    EXPECT_EQ(bench.diagnostics, (Lines{name + ": reused bounded candidate cache",
                                        "Refinement: 100000 \u2192 60000 bytes, validated against original"}));
    ASSERT_EQ(bench.observations.size(), 1u);
    EXPECT_EQ(bench.observations[0].outcome, Outcome::generated);
}

TEST(PDFCompressionWinnerRefinement, AnEntryAlreadyCachedIsNeverReplacedAndLargeFilesAreNotCached) {
    {
        SCOPED_TRACE("an entry without bytes");
        RefinementBench bench;
        bench.refinementDoes({{"writeFile", bench.refinedBytesFile(60'000)}});
        const auto won = bench.winner(testing::staged::pdfOfSize(100'000));
        // Evidence without bytes appears under the refinement's key the
        // moment the key is made: the tool must run, and the entry stay.
        std::optional<PDFCompressionCacheKey> used;
        PDFCompressionWinnerRefinement refinement(bench.toolchain, bench.runner, kRetentionLimit);
        refinement.cache = &bench.cache;
        const auto seed = PDFCompressionCachedEvidence(true, std::nullopt, PDFCompressionDigestBytes{});
        // The observer is empty here: the refinement has to work without one.
        refinement.refine(won, Mode::automatic, 1000, *bench.run->directory, *bench.executables, bench.owned,
                          *bench.validation, bench.diagnostics, {}, [&](const PDFCompressionCandidate& candidate) {
                              used = bench.keyOf(candidate);
                              bench.cache.insert(seed, *used, PDFCompressionCacheStage::candidate);
                              return *used;
                          });
        ASSERT_TRUE(used);
        EXPECT_EQ(bench.cleanRuns().size(), 1u);
        const auto entry = bench.cache.value(*used, PDFCompressionCacheStage::candidate, std::nullopt);
        ASSERT_TRUE(entry);
        // The run produced usable bytes and won, yet the entry found under its key is still the
        // seed, without bytes.
        EXPECT_EQ(*entry, seed);
        EXPECT_EQ(bench.diagnostics.back(), "Refinement: 100000 \u2192 60000 bytes, validated against original");
    }
    {
        SCOPED_TRACE("16 MiB + 1");
        RefinementBench bench;
        // That is 16,777,217 bytes, one more than 16 MiB and far more than the winner's 50,000, so
        // the ordinary line about missing savings is expected too.
        bench.refinementDoes({{"outputBytes", 16 * testing::staged::MiB + 1}});
        const auto won = bench.winner(testing::staged::pdfOfSize(50'000));
        bench.refine(won);
        EXPECT_EQ(bench.cleanRuns().size(), 1u);
        EXPECT_EQ(bench.cache.entryCount(), 0);
        EXPECT_EQ(bench.diagnostics, Lines{kNoSavings});
    }
}

TEST(PDFCompressionWinnerRefinement, ARealRewriteOfAPaddedWinnerPassesTheRealValidation) {
    RefinementBench bench;
    // Must come before the new session, which installs the replaced page check whenever a verdict
    // is present.
    bench.verdict.reset();
    bench.validation = bench.newSession();
    bench.refinementDoes({{"outputMode", "renameTemporary"}});
    // The original with 20,000 bytes of comment after its end: the
    // rewrite drops them and keeps every page as it is.
    const std::string padded = support::testing::readFile(bench.original) + std::string(19'999, '%') + "\n";
    const auto won = bench.winner(padded);

    const auto result = bench.refine(won);

    ASSERT_EQ(bench.owned.size(), 2u);
    EXPECT_EQ(result.fileURL, bench.owned[1]->url());
    EXPECT_LT(result.sizeBytes, won.sizeBytes - 1024);
    ASSERT_EQ(bench.diagnostics.size(), 1u);
    EXPECT_EQ(bench.diagnostics[0], "Refinement: " + std::to_string(won.sizeBytes) + " \u2192 " +
                                        std::to_string(result.sizeBytes) + " bytes, validated against original");
    EXPECT_TRUE(testing::staged::qpdfAccepts(result.fileURL.path()));
    // Compared with the original, not the padded winner, since that is the document the refined
    // file has to match in the end.
    EXPECT_EQ(testing::rendering(result.fileURL.path()), testing::rendering(bench.original));
    // Both validations ran for real and recorded their verdicts.
    EXPECT_FALSE(bench.validation->structurallyAcceptedDigests().empty());
}

}  // namespace
}  // namespace media_compression
