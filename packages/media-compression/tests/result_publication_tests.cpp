// Result publication: the kept original on each of its roads, the winner
// published only with full evidence for its current bytes, the changes a
// publication must refuse, fresh names, and the retained bytes of files
// not adopted yet.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generation_publication_fixture.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support_testing/folder_entries.hpp"

namespace media_compression {
namespace {

using testing::generation::GenerationBench;
using Tool = PDFCompressionCandidateTool;
using Case = PDFCompressionProcessorError::Case;
using Publication = PDFCompressionResultPublication;

// The bench adds a publication into the output folder to the generation bench and records the path
// of each promotion. A test either calls keepOriginal directly, or generates a winner, puts its
// validation evidence into the shared cache and calls publishWinner. That looks the evidence up by
// the winner's recipe key and publishes the winner, keeps the original, or throws. The tests then
// compare the returned record with the files really in the folder, so generation, cache entry and
// publication have to run in that order.
struct PublicationBench : GenerationBench {
    std::vector<std::string> promotions;
    // The base class is constructed first, so the snapshot, run folder and analysis read here
    // already exist. The callback captures this, so a copied or moved bench would still record
    // into the old one.
    Publication publication{*snapshot,
                            *run->directory,
                            support::FileURL::fromPath(outputFolder, true),
                            PDFCompressionMode::smallerFile,
                            analysis.pageCount,
                            17'179'869'184,
                            {},
                            std::nullopt,
                            [this](const support::FileURL& to) { promotions.push_back(to.path()); },
                            &cache};

    std::vector<std::string> published() const { return support::testing::entriesOf(outputFolder); }
    // A generated winner whose full validation accepted its present bytes.
    PDFGeneratedCandidate validatedWinner(const std::string& id) {
        // The 5000 bytes set here are the size the published file must report later.
        setBehaviour("gs", {{id + ".pdf", {{"outputBytes", 5000}}}});
        const auto generated = generate(candidate(Tool::ghostscript, id));
        EXPECT_TRUE(generated);
        // No validation runs here; its accepting verdict is entered by hand. The digest is taken
        // from owned.back(), which relies on generate having just appended the new file there.
        cache.insert(PDFCompressionCachedEvidence(true, std::nullopt, testing::generation::digestOf(*owned.back())),
                     recipes.cacheKey(generated->candidate), PDFCompressionCacheStage::full);
        return *generated;
    }
    // The key function is the one validatedWinner stored under, so the lookup can find that entry.
    // "Vorstufe" stands for an earlier diagnostic that must reach the result.
    CompressedPDF publishWinner(const PDFGeneratedCandidate& winner) {
        return publication.publishWinner(
            winner, owned, [this](const PDFCompressionCandidate& c) { return recipes.cacheKey(c); }, {"Vorstufe"});
    }
};

// Checks the result against the source file itself: its digest and size are computed afresh here
// and not taken from the result.
void expectKeptOriginal(const PublicationBench& bench, const CompressedPDF& result, const std::string& reason,
                        const std::vector<std::string>& diagnosticsBefore) {
    const std::string sourceDigest = support::testing::sha256sumOf(bench.source);
    EXPECT_EQ(result.usedStrategy(), "Original kept: " + reason);
    EXPECT_TRUE(result.keptOriginal());
    // The reason comes last, after the earlier diagnostics: {"Seite 1"} becomes {"Seite 1",
    // reason}.
    auto diagnostics = diagnosticsBefore;
    diagnostics.push_back(reason);
    EXPECT_EQ(result.diagnostics(), diagnostics);
    EXPECT_EQ(result.sizeBytes(), static_cast<std::int64_t>(std::filesystem::file_size(bench.source)));
    EXPECT_EQ(result.outputRevision().contentDigest, sourceDigest);
    EXPECT_EQ(result.sourceRevision(), bench.snapshot->revision());
    EXPECT_EQ(result.outputFileExtension(), "pdf");
    EXPECT_EQ(result.mode(), PDFCompressionMode::smallerFile);
    EXPECT_EQ(result.pageCount(), 1);
    // Exactly one entry may be in the folder, so this helper needs a bench that has published
    // nothing before.
    EXPECT_EQ(bench.published(), (std::vector<std::string>{result.fileURL().lastPathComponent()}));
    EXPECT_EQ(support::testing::sha256sumOf(result.fileURL().path()), sourceDigest);
    // A kept original also gets a generated name of 36 characters with the "-compressed.pdf"
    // ending, not the name of the source.
    EXPECT_TRUE(std::regex_match(result.fileURL().lastPathComponent(), std::regex("^[0-9A-F-]{36}-compressed\\.pdf$")));
}

TEST(PDFCompressionResultPublication, KeepsTheOriginalOnEveryRoad) {
    struct Row {
        std::string reason;
        std::vector<std::string> diagnostics;
    };
    const std::vector<Row> rows{
        {"protectedDocument", {}},
        {std::string(Publication::noToolReason), {}},
        {std::string(Publication::noCandidateReason), {"Strategie c1: generation failed: x"}},
        {std::string(Publication::savingsReason), {"Strategie c1: reused bounded candidate cache", "Seite 1"}},
        {std::string(Publication::evidenceReason), {"Seite 1"}},
    };
    // Every row gets its own bench, because the helper expects a single published file.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        PublicationBench bench;
        const auto result = bench.publication.keepOriginal(row.reason, row.diagnostics, bench.owned);
        expectKeptOriginal(bench, result, row.reason, row.diagnostics);
        // The callback ran exactly once and was given the final path.
        EXPECT_EQ(bench.promotions, (std::vector<std::string>{result.fileURL().path()}));
    }
}

// Missing, evicted or rejecting evidence is no error: the result is the kept original with
// evidenceReason. The blocks differ only in how the full evidence is absent or negative.
TEST(PDFCompressionResultPublication, PublishesAWinnerOnlyWithFullEvidenceForItsBytes) {
    {
        SCOPED_TRACE("validated winner, twice into one folder");
        PublicationBench bench;
        const auto winner = bench.validatedWinner("c1");
        const auto first = bench.publishWinner(winner);
        EXPECT_FALSE(first.keptOriginal());
        EXPECT_EQ(first.usedStrategy(), "Strategie c1");
        EXPECT_EQ(first.diagnostics(), (std::vector<std::string>{"Vorstufe"}));
        EXPECT_EQ(support::testing::sha256sumOf(first.fileURL().path()), first.outputRevision().contentDigest);
        EXPECT_EQ(first.sizeBytes(), 5000);
        EXPECT_EQ(first.outputRevision().contentDigest, support::testing::sha256sumOf(winner.fileURL.path()));
        const auto second = bench.publishWinner(winner);
        // Publishing the same winner again takes a new name and leaves the first file in place,
        // hence two entries.
        EXPECT_NE(first.fileURL(), second.fileURL());
        EXPECT_EQ(bench.published().size(), 2u);
    }
    {
        SCOPED_TRACE("never fully validated");
        PublicationBench bench;
        bench.setBehaviour("gs", {{"c1.pdf", {{"outputBytes", 5000}}}});
        const auto winner = bench.generate(bench.candidate(Tool::ghostscript, "c1"));
        ASSERT_TRUE(winner);
        // An accepting screen entry under the same recipe key does not count, since publication
        // asks for the full stage.
        bench.cache.insert(PDFCompressionCachedEvidence(true, std::nullopt, std::nullopt),
                           bench.recipes.cacheKey(winner->candidate), PDFCompressionCacheStage::screen);
        expectKeptOriginal(bench, bench.publishWinner(*winner), std::string(Publication::evidenceReason), {"Vorstufe"});
    }
    {
        SCOPED_TRACE("evidence pushed out by 128 later entries");
        PublicationBench bench;
        const auto winner = bench.validatedWinner("c1");
        // Only the signature in the copied key changes, so the loop makes 128 distinct keys, none
        // equal to the winner's.
        auto key = bench.recipes.cacheKey(winner.candidate);
        for (int i = 0; i < 128; ++i) {
            key.strategySignature = "later-" + std::to_string(i);
            bench.cache.insert(PDFCompressionCachedEvidence(true, std::nullopt, PDFCompressionDigestBytes{}), key,
                               PDFCompressionCacheStage::full);
        }
        expectKeptOriginal(bench, bench.publishWinner(winner), std::string(Publication::evidenceReason), {"Vorstufe"});
    }
    {
        SCOPED_TRACE("rejected by its full validation");
        PublicationBench bench;
        const auto winner = bench.validatedWinner("c1");
        // The second insert under the same key replaces the accepting verdict. The digest still
        // matches the file, so the rejection alone decides.
        bench.cache.insert(PDFCompressionCachedEvidence(false, std::nullopt, testing::generation::digestOf(*bench.owned[0])),
                           bench.recipes.cacheKey(winner.candidate), PDFCompressionCacheStage::full);
        expectKeptOriginal(bench, bench.publishWinner(winner), std::string(Publication::evidenceReason), {"Vorstufe"});
    }
}

// Unlike missing evidence, bytes that changed under the publication end in an exception and an
// empty folder. The exception is a candidate rewritten once its copy is staged, which no longer
// matters.
TEST(PDFCompressionResultPublication, RefusesChangesBeforeThePublication) {
    {
        SCOPED_TRACE("winner rewritten after its validation");
        PublicationBench bench;
        const auto winner = bench.validatedWinner("c1");
        // The new content is also 5000 bytes long, so comparing sizes would not notice it; the
        // digest does.
        support::testing::writeFile(winner.fileURL.path(), std::string(5000, 'x'));
        EXPECT_EQ(testing::processorFailure([&] { bench.publishWinner(winner); }), Case::failedToCreateOutput);
        EXPECT_TRUE(bench.published().empty());
    }
    {
        SCOPED_TRACE("winner rewritten inside the copy, after the staging digest");
        PublicationBench bench;
        const auto winner = bench.validatedWinner("c1");
        // Taken before the hook overwrites the candidate, because afterwards the file no longer
        // holds the validated bytes.
        const std::string validated = support::testing::sha256sumOf(winner.fileURL.path());
        // The hook runs when the staged copy is complete, so the published file must still have
        // the earlier digest.
        bench.publication.beforeOutputPromotion = [&](const support::FileURL&) {
            support::testing::writeFile(winner.fileURL.path(), std::string(5000, 'x'));
        };
        const auto result = bench.publishWinner(winner);
        EXPECT_FALSE(result.keptOriginal());
        EXPECT_EQ(support::testing::sha256sumOf(result.fileURL().path()), validated);
        EXPECT_EQ(result.outputRevision().contentDigest, validated);
    }
    {
        SCOPED_TRACE("task cancelled during the copy");
        PublicationBench bench;
        std::stop_source stop;
        // The stop is requested from inside the publication, so the copy itself has to notice it;
        // a check made only beforehand would miss it.
        bench.publication.onPublicationCopyStart = [&](std::int64_t) { stop.request_stop(); };
        support::CancellationScope scope(stop.get_token());
        EXPECT_THROW(bench.publication.keepOriginal("protectedDocument", {}, bench.owned), support::CancellationError);
        EXPECT_TRUE(bench.published().empty());
    }
    for (const bool keptOriginal : {true, false}) {
        SCOPED_TRACE(keptOriginal ? "source touched, original kept" : "source touched, winner");
        PublicationBench bench;
        // The winner is generated before the source changes, so the failure comes from the
        // publication and not from the generation.
        const auto winner = bench.validatedWinner("c1");
        // The temporary stream closes at the end of this statement, so the extra newline is in the
        // file before the publication starts.
        std::ofstream(bench.source, std::ios::app) << "\n";
        const auto failure = testing::processorFailure([&] {
            if (keptOriginal) bench.publication.keepOriginal("protectedDocument", {}, bench.owned);
            else bench.publishWinner(winner);
        });
        // A changed source reports failedToReadPDF on both roads, while a changed winner reports
        // failedToCreateOutput.
        EXPECT_EQ(failure, Case::failedToReadPDF);
        EXPECT_TRUE(bench.published().empty());
    }
}

// Follows one total through a file's life: the snapshot's size plus the files registered with the
// directory plus those already adopted.
TEST(PDFCompressionResultPublication, RetainedBytesCountRegisteredFilesUntilAdoptedOrRemoved) {
    PublicationBench bench;
    const std::int64_t snapshotSize = bench.snapshot->revision().size;
    const auto& directory = *bench.run->directory;
    EXPECT_EQ(Publication::retainedBytes(snapshotSize, directory, bench.owned), snapshotSize);

    const auto pending = bench.run->directory->candidateURL("pending");
    support::testing::writeFile(pending.path(), std::string(7000, 'p'));
    // A file counts as soon as it is written under a name from candidateURL, before anything
    // adopts it.
    EXPECT_EQ(Publication::retainedBytes(snapshotSize, directory, bench.owned), snapshotSize + 7000);

    // Adoption moves the file from the pending ones to the owned ones, and the total must stay the
    // same: counting it in both places would give 14000 instead of 7000. The duplicated descriptor
    // is close-on-exec, so programs started later do not inherit it.
    bench.owned.push_back(bench.run->directory->adoptCandidate(
        pending, [](int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }));
    EXPECT_EQ(Publication::retainedBytes(snapshotSize, directory, bench.owned), snapshotSize + 7000);

    const auto removed = bench.run->directory->candidateURL("removed");
    support::testing::writeFile(removed.path(), std::string(300, 'r'));
    // The adopted 7000 bytes and the pending 300 add up to 7300; removing the pending file brings
    // the total back to 7000.
    EXPECT_EQ(Publication::retainedBytes(snapshotSize, directory, bench.owned), snapshotSize + 7300);
    bench.run->directory->removeCandidate(removed);
    EXPECT_EQ(Publication::retainedBytes(snapshotSize, directory, bench.owned), snapshotSize + 7000);

    EXPECT_EQ(testing::processorFailure([&] {
                  // The largest 64-bit value plus the 7000 owned bytes cannot be represented. The
                  // sum has to end in an error and not wrap to a negative total.
                  Publication::retainedBytes(std::numeric_limits<std::int64_t>::max(), directory, bench.owned);
              }),
              Case::temporaryWorkspaceUnavailable);
}

}  // namespace
}  // namespace media_compression
