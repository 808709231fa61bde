// Candidate generation with real fake-tool runs: outcomes and the cache's
// bound, the MuPDF remnant, adoption of a replaced file, cache reuse across
// runs and what changes its key, the prepared input by tool, and the
// observer's clock.
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generation_publication_fixture.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using testing::generation::GenerationBench;
using Outcome = PDFCompressionCandidateObservation::Outcome;
using Tool = PDFCompressionCandidateTool;
using Case = PDFCompressionProcessorError::Case;
// Sends planned candidates through generation with scripted fake tools and checks each result
// against what the bench collects: tool runs, owned files, observations, diagnostics and cache
// entries. A generation either takes its bytes from the cache or runs a tool, takes the output
// into ownership and stores it if it is small enough. Behaviours are keyed by output file name, so
// a candidate "c1" is scripted under "c1.pdf". The cache outlives a run of the bench while owned
// files and observations start afresh, and the reuse test depends on that.
constexpr std::int64_t MiB = 1 << 20;

TEST(PDFCompressionCandidateGeneration, OutcomesAndTheCacheBound) {
    struct Row {
        const char* name;
        Tool tool;
        testing::Json behaviour;
        // Also absent for the renamed MuPDF row, which does produce a file; its size is compared
        // with the one on disk instead.
        std::optional<std::int64_t> generatedBytes;  // absent: empty
        bool cached;
    };
    // Two rows enclose the cache's bound: 16777216 bytes are still stored and 16777217 are not,
    // though both count as generated. The bound limits what is kept for later, not what a run may
    // deliver.
    const std::vector<Row> rows{
        {"empty output", Tool::ghostscript, {{"c1.pdf", {{"outputMode", "empty"}}}}, std::nullopt, false},
        {"exactly 16 MiB", Tool::ghostscript, {{"c1.pdf", {{"outputBytes", 16 * MiB}}}}, 16 * MiB, true},
        {"16 MiB + 1 byte", Tool::ghostscript, {{"c1.pdf", {{"outputBytes", 16 * MiB + 1}}}}, 16 * MiB + 1, false},
        {"replaced by rename", Tool::mupdf, {{"c1.pdf", {{"outputMode", "renameTemporary"}}}}, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new bench for each row starts with an empty cache, so the entry count at the end
        // belongs to this row alone.
        GenerationBench bench;
        bench.setBehaviour(row.tool == Tool::ghostscript ? "gs" : "mutool", row.behaviour);
        const auto generated = bench.generate(bench.candidate(row.tool, "c1"));
        ASSERT_EQ(bench.runs().size(), 1u);
        // Holds for the empty output too: the file is owned even though no candidate comes of it.
        ASSERT_EQ(bench.owned.size(), 1u);
        ASSERT_EQ(bench.observations.size(), 1u);
        const std::int64_t onDisk = static_cast<std::int64_t>(std::filesystem::file_size(bench.owned[0]->url().path()));
        if (row.tool == Tool::mupdf) {
            // The renamed file is the one adopted and held.
            ASSERT_TRUE(generated);
            EXPECT_EQ(generated->sizeBytes, onDisk);
            EXPECT_NO_THROW(bench.owned[0]->verifyIdentity());
            // A rename puts a new inode under the old name. The owned file and the run folder's
            // record must both have moved on to it, or later identity checks would compare against
            // the replaced file.
            EXPECT_EQ(bench.owned[0]->identity().inode,
                      bench.run->directory->candidates().at("c1.pdf").identity.inode);
            EXPECT_EQ(support::testing::readFile(bench.owned[0]->url().path()).substr(0, 5), "%PDF-");
        } else if (row.generatedBytes) {
            ASSERT_TRUE(generated);
            EXPECT_EQ(generated->sizeBytes, *row.generatedBytes);
            EXPECT_EQ(generated->fileURL, bench.owned[0]->url());
        } else {
            // An empty output is an ordinary result without a candidate, not an error.
            EXPECT_FALSE(generated);
            EXPECT_EQ(onDisk, 0);
        }
        const auto& observation = bench.observations[0];
        EXPECT_EQ(observation.outcome, generated ? Outcome::generated : Outcome::empty);
        // An empty output is reported with no size at all, not with a size of 0.
        EXPECT_EQ(observation.outputBytes, generated ? std::optional<std::int64_t>(generated->sizeBytes) : std::nullopt);
        EXPECT_EQ(observation.candidateID, "c1");
        EXPECT_EQ(observation.strategySignature, "sig-c1");
        EXPECT_EQ(observation.stage, PDFCompressionCandidateObservation::Stage::generation);
        EXPECT_EQ(bench.cache.entryCount(), row.cached ? 1 : 0);
        EXPECT_TRUE(bench.diagnostics.empty());
    }
}

TEST(PDFCompressionCandidateGeneration, AFailedMuPDFRunKeepsItsTemporaryFileAndQuarantinesTheRun) {
    GenerationBench bench;
    // Both happen at once: the tool leaves its temporary file and exits with 1. The failure must
    // not keep the remnant from being noticed.
    bench.setBehaviour("mutool", {{"c1.pdf", {{"outputMode", "leaveTemporary"}, {"exitCode", 1}}}});
    const auto failure = testing::processorFailure([&] { bench.generate(bench.candidate(Tool::mupdf, "c1")); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, Case::processFailed);
    // Generation does this by itself, on the failure path; the test makes no call of its own to
    // look for the remnant.
    EXPECT_TRUE(bench.run->directory->quarantined());
    EXPECT_TRUE(std::filesystem::exists(bench.run->directory->url().path() + "/c1.pdf.tmp"));
    ASSERT_EQ(bench.observations.size(), 1u);
    EXPECT_EQ(bench.observations[0].outcome, Outcome::failed);
    EXPECT_EQ(bench.observations[0].outputBytes, std::nullopt);
    EXPECT_TRUE(bench.owned.empty());
    EXPECT_EQ(bench.cache.entryCount(), 0);
}

TEST(PDFCompressionCandidateGeneration, FailuresAreObservedBeforeTheyAreRaised) {
    {
        SCOPED_TRACE("tool fails");
        GenerationBench bench;
        bench.setBehaviour("gs", {{"c1.pdf", {{"failWith", "kaputt"}}}});
        EXPECT_EQ(testing::processorFailure([&] { bench.generate(bench.candidate(Tool::ghostscript, "c1")); }),
                  Case::processFailed);
        ASSERT_EQ(bench.observations.size(), 1u);
        EXPECT_EQ(bench.observations[0].outcome, Outcome::failed);
        EXPECT_TRUE(bench.owned.empty());
        // A failed Ghostscript run leaves no temporary sibling here, so the folder stays usable
        // for the next candidate.
        EXPECT_FALSE(bench.run->directory->quarantined());
    }
    {
        SCOPED_TRACE("task cancelled");
        GenerationBench bench;
        std::stop_source stop;
        // Stopped before generation begins, so the outcome does not depend on timing. The observer
        // must still be told, and with an outcome of its own, not as a failure.
        stop.request_stop();
        support::CancellationScope scope(stop.get_token());
        EXPECT_THROW(bench.generate(bench.candidate(Tool::ghostscript, "c1")), support::CancellationError);
        ASSERT_EQ(bench.observations.size(), 1u);
        EXPECT_EQ(bench.observations[0].outcome, Outcome::cancelled);
        EXPECT_EQ(bench.cache.entryCount(), 0);
    }
}

TEST(PDFCompressionCandidateGeneration, ALaterRunOfTheSameSourceReusesTheCachedBytesWithoutATool) {
    GenerationBench bench;
    bench.setBehaviour("gs", {{"c1.pdf", {{"outputBytes", 4096}}}});
    const auto first = bench.generate(bench.candidate(Tool::ghostscript, "c1"));
    ASSERT_TRUE(first);
    // Read before the bench moves to its next run, so that the later comparison does not depend on
    // the first run's file still being there.
    const std::string bytes = support::testing::readFile(first->fileURL.path());
    ASSERT_TRUE(bench.generate(bench.candidate(Tool::mupdf, "m1")));
    const std::string mupdfBytes = support::testing::readFile(bench.owned.back()->url().path());
    ASSERT_EQ(bench.runs().size(), 2u);
    const auto sourceStatus = testing::revisionOf(bench.source, bench.snapshot->revision().contentDigest);
    EXPECT_EQ(bench.snapshot->revision(), sourceStatus);

    // A new snapshot of the unchanged source gives the same revision: the
    // source file's identity with the copy's digest.
    bench.nextRun();
    bench.snapshot = bench.takeSnapshot();
    // The recipes are rebuilt after the snapshot because the cache key they make carries the
    // snapshot's revision.
    bench.recipes = bench.recipesFor(PDFCompressionMode::automatic);
    const auto second = bench.generate(bench.candidate(Tool::ghostscript, "c1"));
    ASSERT_TRUE(second);
    // MuPDF's cached bytes go through the same adoption as its own output.
    ASSERT_TRUE(bench.generate(bench.candidate(Tool::mupdf, "m1")));
    // The tool log goes on counting across runs, so two still means that neither of the later
    // candidates started a tool.
    EXPECT_EQ(bench.runs().size(), 2u);
    EXPECT_EQ(support::testing::readFile(second->fileURL.path()), bytes);
    EXPECT_EQ(support::testing::readFile(bench.owned.back()->url().path()), mupdfBytes);
    EXPECT_EQ(bench.diagnostics, (std::vector<std::string>{"Strategie c1: reused bounded candidate cache",
                                                           "Strategie m1: reused bounded candidate cache"}));
    // A cache hit is observed like a fresh result, as generated; the diagnostics are what tell the
    // two apart.
    ASSERT_EQ(bench.observations.size(), 2u);
    EXPECT_EQ(bench.observations[0].outcome, Outcome::generated);
    ASSERT_EQ(bench.owned.size(), 2u);
    EXPECT_NO_THROW(bench.owned[0]->verifyIdentity());
    EXPECT_NO_THROW(bench.owned[1]->verifyIdentity());

    struct Change {
        const char* name;
        std::function<void(GenerationBench&)> apply;
    };
    // The candidate and its signature stay the same throughout, so a new tool run can only come
    // from the rest of the key. Each change replaces the recipes as a whole, so the mode or
    // version of the row before does not carry over.
    const std::vector<Change> changes{
        {"mode", [](GenerationBench& b) { b.recipes = b.recipesFor(PDFCompressionMode::smallerFile); }},
        {"Ghostscript version",
         [](GenerationBench& b) {
             b.recipes = b.recipesFor(PDFCompressionMode::automatic, testing::generation::toolchainWith("10.09.0", "1.28.0"));
         }},
        {"one byte of the source",
         [](GenerationBench& b) {
             std::string text = support::testing::readFile(b.source);
             // Picks a tab if the byte is already a space, so the text is certain to change while
             // its length stays the same. Size alone could not reveal it.
             text[text.size() - 2] = text[text.size() - 2] == ' ' ? '\t' : ' ';
             support::testing::writeFile(b.source, text);
             b.snapshot = b.takeSnapshot();
             b.recipes = b.recipesFor(PDFCompressionMode::automatic);
         }},
    };
    std::size_t expectedRuns = 2;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        bench.nextRun();
        change.apply(bench);
        ASSERT_TRUE(bench.generate(bench.candidate(Tool::ghostscript, "c1")));
        // Counts on from the two runs above: each change must cost exactly one more, giving 3, 4
        // and 5.
        EXPECT_EQ(bench.runs().size(), ++expectedRuns);
        EXPECT_TRUE(bench.diagnostics.empty());
    }
}

TEST(PDFCompressionCandidateGeneration, EachToolReadsItsOwnPreparedSourceAndKeysByIt) {
    GenerationBench bench;
    const auto ghostscript = bench.candidate(Tool::ghostscript, "gs1");
    const auto mupdf = bench.candidate(Tool::mupdf, "mu1");
    ASSERT_TRUE(bench.generate(ghostscript));
    ASSERT_TRUE(bench.generate(mupdf));
    const auto runs = bench.runs();
    ASSERT_EQ(runs.size(), 2u);
    // The runs are listed in the order of the two generate calls. Ghostscript's entry must name
    // the bilevel file and MuPDF's the information file.
    EXPECT_EQ(testing::generation::loggedInput(runs[0]), bench.bilevel);
    EXPECT_EQ(testing::generation::loggedInput(runs[1]), bench.information);
    // The preparation is part of the key, so bytes made from one prepared file cannot be taken for
    // those made from another.
    EXPECT_EQ(bench.recipes.cacheKey(ghostscript).sourcePreparation, "bilevel=0f");
    EXPECT_EQ(bench.recipes.cacheKey(mupdf).sourcePreparation, "info=1e");
    // The engine's own writers read what MuPDF reads.
    auto native = mupdf;
    // Copies the MuPDF candidate and changes nothing but the tool, so the choice of input can be
    // seen to follow from it.
    native.tool = Tool::native;
    EXPECT_EQ(bench.recipes.preparedInput(native).url.path(), bench.information);

    const auto key = bench.recipes.cacheKey(ghostscript);
    // The key names the original source, although the tool itself read a prepared file.
    EXPECT_EQ(key.sourceIdentity, bench.source);
    EXPECT_EQ(key.contentRevision, bench.snapshot->revision());
    EXPECT_EQ(key.strategySignature, "sig-gs1");
    // Pinned as a number, so a new policy version has to be entered here as well.
    EXPECT_EQ(key.policyVersion, 23);
    EXPECT_EQ(key.analysisRevision, bench.analysis.revision);
    EXPECT_EQ(key.toolVersions, "gs:10.08.0|mu:1.28.0");
    using testing::generation::toolchainWith;
    // An absent tool is written out as "missing" and not left empty, so installing it later
    // changes the key.
    EXPECT_EQ(PDFCompressionCandidateRecipes::toolVersionsOf(toolchainWith(std::nullopt, "1.28.0")), "gs:missing|mu:1.28.0");
    EXPECT_EQ(PDFCompressionCandidateRecipes::toolVersionsOf(toolchainWith("10.08.0", std::nullopt)), "gs:10.08.0|mu:missing");
}

TEST(PDFCompressionCandidateGeneration, TheClockIsReadOnlyForAnObserver) {
    GenerationBench bench;
    ASSERT_TRUE(bench.generate(bench.candidate(Tool::ghostscript, "c1"), false));
    EXPECT_EQ(bench.clockReads, 0);
    // A second id gives a different signature and so a different key; the first result cannot be
    // reused, and a real run is timed.
    ASSERT_TRUE(bench.generate(bench.candidate(Tool::ghostscript, "c2"), true));
    // One reading before and one after the work.
    EXPECT_EQ(bench.clockReads, 2);
    ASSERT_EQ(bench.observations.size(), 1u);
    // The two readings lie 1000 nanoseconds apart, which is one microsecond expressed in seconds.
    EXPECT_DOUBLE_EQ(bench.observations[0].seconds, 1000.0 / 1'000'000'000.0);
}

TEST(PDFCompressionCandidateGeneration, NothingIsCachedWhenTheInputFailsItsCheck) {
    GenerationBench bench;
    const auto planned = bench.candidate(Tool::ghostscript, "c1");
    const auto output = bench.run->directory->candidateURL("c1");
    const auto failure = testing::processorFailure([&] {
        // Calls generation directly, past the bench's helper, to hand in an input check that
        // throws.
        bench.generation.generate(planned, bench.recipes.preparedInput(planned).url, bench.snapshot->revision().size,
                                  bench.analysis, *bench.run->directory, nullptr, output, bench.recipes.cacheKey(planned),
                                  bench.owned, bench.diagnostics, {}, nullptr,
                                  [] { throw PDFCompressionProcessorError::failedToCreateOutput(); });
    });
    EXPECT_EQ(failure, Case::failedToCreateOutput);
    // The output is already owned when the check throws, so the check comes after the tool run and
    // before the cache is filled. Storing first would keep bytes made from an input that failed
    // its check.
    EXPECT_EQ(bench.owned.size(), 1u);
    EXPECT_EQ(bench.cache.entryCount(), 0);
}

}  // namespace
}  // namespace media_compression
