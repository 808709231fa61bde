/*
 * Builds everything a single candidate generation needs, so that a test can plan a candidate,
 * generate it and inspect the outcome. The usual path is candidate(), then generate(), which
 * registers an output in the run folder, takes input and cache key from the recipes and gathers
 * outputs, diagnostics and observations in the bench. runs() and loggedInput() then tell from the
 * shared tool log which file a tool read. The cache, the clock and that log survive nextRun(), so
 * a second run can be compared with the first.
 */
#pragma once
// A compression run set up by hand for the generation and publication
// tests: a source with its snapshot, two prepared copies standing in for
// the normalized sources, the run folder, fake gs and mutool logging every
// run, a cache of the run's own and the recipes built from all of them.
#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_generation.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "publication_fixture.hpp"
#include "staged_generation_fixture.hpp"
#include "support_testing/files.hpp"
#include "tool_fixture.hpp"

namespace media_compression::testing::generation {

// Describes a one-page document whose page 0 is digital and which may be compressed. It carries
// the current analysis revision, which recipesFor() copies into the recipes.
inline PDFCompressionAnalysis digitalAnalysis() {
    PDFPageAnalysis page;
    page.pageIndex = 0;
    page.classification = PDFPageClassification::digital;
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, 1, {page}, false, false, false,
                                  PDFPreservationDecision::compressible(), std::nullopt, std::nullopt);
}

// Starts from a toolchain with both tools missing and sets only the versions; std::nullopt leaves
// that tool without one.
inline PDFCompressionToolchain toolchainWith(std::optional<std::string> gs, std::optional<std::string> mu) {
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    toolchain.ghostscript.version = std::move(gs);
    toolchain.mupdf.version = std::move(mu);
    return toolchain;
}

// Members are initialized in declared order and lean on earlier ones: folder before source, source
// before its copies, snapshotFolder before snapshot, snapshot and analysis before recipes. Moving
// one up would read a member that is not built yet. The generation holds the address of cache, and
// its clock captures this, so the bench has to stay where it was built.
struct GenerationBench {
    ScopedCacheFolder cacheFolder;
    support::testing::TemporaryFolder folder;
    std::string source = makePDF(folder.path(), "Rechnung.pdf");
    std::string runLog = folder / "tool-runs.jsonl";
    std::string gs = installFakeTool(folder.path(), "gs", {{"runLog", runLog}});
    std::string mutool = installFakeTool(folder.path(), "mutool", {{"runLog", runLog}});
    std::string bilevel = copiedSource("bilevel.pdf");
    std::string information = copiedSource("information.pdf");
    std::string snapshotFolder = makeFolder("snapshot");
    std::string outputFolder = makeFolder("Ausgabe");
    std::unique_ptr<PDFCompressionSourceSnapshot> snapshot = takeSnapshot();
    std::unique_ptr<RunFolder> run = std::make_unique<RunFolder>(source);
    PDFCompressionValidationCache cache{PDFCompressionValidationCache::sharedMaximumEntries,
                                        PDFCompressionValidationCache::sharedMaximumBytes};
    PDFCompressionAnalysis analysis = digitalAnalysis();
    PDFCompressionCandidateRecipes recipes = recipesFor(PDFCompressionMode::automatic);
    std::vector<std::unique_ptr<PDFCompressionPublishedOutput>> owned;
    std::vector<std::string> diagnostics;
    std::vector<PDFCompressionCandidateObservation> observations;
    // Counts the clock's reads. Each read moves time on by 1000, so the first returns 1000 and the
    // second 2000, and measured times depend on the number of reads, not on the machine.
    int clockReads = 0;
    PDFCompressionCandidateGeneration generation{std::make_shared<SystemPDFCompressionCommandRunner>(), &cache,
                                                 [this] { return static_cast<std::uint64_t>(++clockReads) * 1000; },
                                                 std::nullopt};

    // Releases the published outputs before the run folder, both while the generation and the
    // cache still exist, since members are destroyed only after this body.
    ~GenerationBench() {
        owned.clear();
        run.reset();
    }

    // The copy has the same bytes as the source, so only its path and its recipe tag set it apart.
    // copy_file throws if the name is already taken in the folder.
    std::string copiedSource(const std::string& name) {
        const std::string path = folder / name;
        std::filesystem::copy_file(source, path);
        return path;
    }
    std::string makeFolder(const std::string& name) {
        const std::string path = folder / name;
        std::filesystem::create_directories(path);
        return path;
    }
    std::unique_ptr<PDFCompressionSourceSnapshot> takeSnapshot() const {
        return std::make_unique<PDFCompressionSourceSnapshot>(
            std::make_shared<const PDFCompressionSourcePreparation>(support::FileURL::fromPath(source)),
            support::FileURL::fromPath(snapshotFolder, true));
    }
    // Reads the snapshot's revision and the analysis revision at the time of the call. generate()
    // uses the recipes member, so a test that wants another mode or toolchain has to assign the
    // result to it.
    PDFCompressionCandidateRecipes recipesFor(PDFCompressionMode mode,
                                              const PDFCompressionToolchain& toolchain = toolchainWith("10.08.0",
                                                                                                        "1.28.0")) const {
        return {{support::FileURL::fromPath(bilevel), "bilevel=0f"},
                {support::FileURL::fromPath(information), "info=1e"},
                support::FileURL::fromPath(source),
                snapshot->revision(),
                mode,
                PDFCompressionCandidateRecipes::toolVersionsOf(toolchain),
                analysis.revision};
    }
    // Installs the tool again with the log path put into a copy of the behaviour, replacing any
    // runLog given there. Without it, runs() would miss what the tool does from here on.
    void setBehaviour(const std::string& tool, Json behaviour) {
        behaviour["runLog"] = runLog;
        installFakeTool(folder.path(), tool, behaviour);
    }
    // The arguments stop before any input or output path. Any tool other than ghostscript gets the
    // mutool command. The id also feeds the title and the signature: "a" gives "Strategie a" and
    // "sig-a".
    PDFCompressionCandidate candidate(PDFCompressionCandidateTool tool, const std::string& id) const {
        std::vector<std::string> arguments =
            tool == PDFCompressionCandidateTool::ghostscript ? std::vector<std::string>{gs, "-sDEVICE=pdfwrite"}
                                                             : std::vector<std::string>{mutool, "clean", "-gg"};
        PDFCompressionCommand command(std::move(arguments), support::FileURL::fromPath("/", true), toolEnvironment(),
                                      30);
        return {id, "Strategie " + id, tool, std::move(command), PDFCompressionExecution::direct(), "sig-" + id,
                std::nullopt};
    }
    // Registers "<id>.pdf" and generates into it with the recipes' input and key.
    std::optional<PDFGeneratedCandidate> generate(const PDFCompressionCandidate& planned, bool observed = true) {
        const auto output = run->directory->candidateURL(planned.id);
        // With observed false the observer is empty, and observations keeps what it held before.
        const auto observer = observed ? PDFCompressionCandidateGeneration::Observer(
                                             [this](const auto& observation) { observations.push_back(observation); })
                                       : PDFCompressionCandidateGeneration::Observer();
        const auto& input = recipes.preparedInput(planned);
        // The size comes from the snapshot, not from the prepared input; the two agree here
        // because the prepared files are plain copies. The bench does not clear owned or
        // diagnostics between calls; only nextRun() does.
        return generation.generate(planned, input.url, snapshot->revision().size, analysis, *run->directory, nullptr,
                                   output, recipes.cacheKey(planned), owned, diagnostics, observer, nullptr, [] {});
    }
    std::vector<Json> runs() const { return staged::runsOf(runLog); }
    // A fresh run folder, as a later run of the same process would have.
    void nextRun() {
        // The old outputs go before their run folder does. The new folder is created before the
        // assignment destroys the old one, so the two exist side by side for a moment.
        owned.clear();
        run = std::make_unique<RunFolder>(source);
        diagnostics.clear();
        observations.clear();
    }
};

// The input path a logged run read: gs's last argument, mutool's second to last.
inline std::string loggedInput(const Json& run) {
    // A mutool run needs at least two arguments, or the index below wraps around. For mutool,
    // clean, -gg, in, out the size is 5 and index 3 is the input.
    const auto arguments = staged::argumentsOf(run);
    const bool isGhostscript = std::filesystem::path(arguments.front()).filename() == "gs";
    return isGhostscript ? arguments.back() : arguments[arguments.size() - 2];
}

// Reads through the output's open descriptor, so the digest belongs to the file the output holds
// and not to whatever its path names by now.
inline PDFCompressionDigestBytes digestOf(const PDFCompressionPublishedOutput& output) {
    return PDFCompressionCandidateDigest::digest(output.descriptor(), 4'294'967'296);
}

}  // namespace media_compression::testing::generation
