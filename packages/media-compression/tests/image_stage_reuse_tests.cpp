// Image-stage reuse: which earlier output a staged candidate may start
// from, and the copy of it into a registered intermediate between two
// digests, bounded at 16 MiB.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_font_stage.hpp"
#include "media_compression/pdf_compression_image_stage_reuse.hpp"
#include "staged_generation_fixture.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using testing::processorFailure;
using namespace testing::staged;

const std::string kMuPDF = "/opt/mupdf/bin/mutool";

// Two results differ in the inode alone, so revision(1) and revision(2) are unequal although each
// other field agrees.
PDFCompressionContentRevision revision(std::uint64_t inode) { return {1000, 5, 7, inode, std::string(64, 'b')}; }

// The lookup joins two lists: the generated candidates say which command produced which URL, and
// the owned outputs say which of those files the run still holds. A match needs both.
TEST(PDFCompressionImageStageReuse, FindsTheTwinsOutputWhileTheRunStillOwnsIt) {
    StagedBench bench;
    std::vector<std::unique_ptr<PDFCompressionPublishedOutput>> owned;
    owned.push_back(bench.retained("other", "%PDF-1.7 other"));
    owned.push_back(bench.retained("full", "%PDF-1.7 full"));
    owned.push_back(bench.retained("full-again", "%PDF-1.7 full again"));
    // Builds the path at which a retained output of that name is expected in the run folder. A
    // name that was not retained, such as "gone", gives a URL with no owner.
    const auto urlOf = [&](const std::string& id) { return support::FileURL::fromPath(bench.runFolder() + "/" + id + ".pdf"); };

    const auto full = mupdfCandidate("full", cleanArguments(kMuPDF, false), PDFCompressionExecution::direct(), revision(1));
    // Same command and execution as the twin, with a different executable revision, so a refusal
    // in the rows below can be traced to the revision alone.
    auto fullOtherRevision = full;
    fullOtherRevision.executableRevision = revision(2);
    const auto other = mupdfCandidate("other", {kMuPDF, "clean", "-gg"});
    const auto softMask =
        mupdfCandidate("soft-mask", cleanArguments(kMuPDF, false), PDFCompressionExecution::softMask(), revision(1));
    // The font stage is derived from a candidate whose arguments were built with true, yet its
    // expected twin is "full", built with false. The match is therefore made on the image stage's
    // command and not on the subset command itself.
    const auto fontStage = PDFCompressionFontStage::fontStageForm(
        mupdfCandidate("subset", cleanArguments(kMuPDF, true), PDFCompressionExecution::direct(), revision(1)));
    const auto direct = mupdfCandidate("direct", cleanArguments(kMuPDF, false), PDFCompressionExecution::direct(), revision(1));

    // The candidate is held by reference and the expected output by plain pointer; both belong to
    // locals of the test that outlive the rows.
    struct Row {
        const char* name;
        const PDFCompressionCandidate& candidate;
        std::vector<PDFGeneratedCandidate> generated;
        const PDFCompressionPublishedOutput* expected;
    };
    // In the "first twin wins" row, "full-again" is listed first among the generated candidates
    // but was retained after "full". Getting it back shows that the generated order decides, not
    // the order of ownership.
    const Row rows[] = {
        {"soft mask: twin of the same command", softMask, {{other, urlOf("other"), 1}, {full, urlOf("full"), 1}},
         owned[1].get()},
        {"soft mask: first twin wins", softMask, {{full, urlOf("full-again"), 1}, {full, urlOf("full"), 1}},
         owned[2].get()},
        {"soft mask: twin of another executable revision", softMask, {{fullOtherRevision, urlOf("full"), 1}}, nullptr},
        {"font stage: its twin", fontStage, {{other, urlOf("other"), 1}, {full, urlOf("full"), 1}}, owned[1].get()},
        {"font stage: twin's output no longer owned", fontStage, {{full, urlOf("gone"), 1}}, nullptr},
        {"font stage: twin of another revision", fontStage, {{fullOtherRevision, urlOf("full"), 1}}, nullptr},
        {"a direct candidate has no image stage", direct, {{full, urlOf("full"), 1}}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares addresses: the result must be the very object in the owned list, or null when
        // there is no usable twin.
        EXPECT_EQ(PDFCompressionImageStageReuse::find(row.candidate, row.generated, owned), row.expected);
    }
}

// A retained output and a fresh intermediate in one run folder.
struct CopyBench : StagedBench {
    support::FileURL target;
    // The base class is constructed first, so the run already exists when it hands out the target.
    // The target is an empty file until something is copied into it.
    explicit CopyBench() { target = run.candidate("copy").first; }
};

TEST(PDFCompressionImageStageReuse, CopiesWithin16MiBAndRefusesWithoutReading) {
    // 16 × 1024 × 1024 bytes, the highest bound the copy accepts.
    constexpr std::int64_t limit = 16'777'216;
    {
        SCOPED_TRACE("exactly the bound");
        CopyBench bench;
        const std::string bytes = support::testing::randomBytes(static_cast<std::size_t>(limit), 3);
        const auto retained = bench.retained("stage", bytes);
        // Output size, requested bound and the fixed limit are all equal here, so each comparison
        // has to admit equality.
        EXPECT_TRUE(PDFCompressionImageStageReuse::copyIfUsable(retained.get(), bench.target, *bench.run.directory, limit));
        EXPECT_EQ(support::testing::readFile(bench.target.path()), bytes);
        // The copy has to leave the target acceptable to the run directory as its registered
        // candidate; matching bytes alone would not show that.
        EXPECT_NO_THROW(bench.run.directory->verifyCandidate(bench.target));
    }
    struct Row {
        const char* name;
        std::int64_t retainedSize;
        std::int64_t maximumBytes;
        bool withRetained;
    };
    // Each row breaks one condition. A bound of limit + 1 is refused although the 100-byte output
    // would fit, and 101 bytes against a bound of 100 miss by a single byte. The last row still
    // creates an output but passes null in its place.
    for (const Row row : {Row{"bound above 16 MiB", 100, limit + 1, true}, Row{"negative bound", 100, -1, true},
                          Row{"output above the bound", 101, 100, true}, Row{"no retained output", 0, limit, false}}) {
        SCOPED_TRACE(row.name);
        CopyBench bench;
        const auto retained = bench.retained("stage", std::string(static_cast<std::size_t>(row.retainedSize), 'x'));
        int chunks = 0;
        // Counts the chunks the digest reads while the hook is in scope, so it has to be installed
        // before the call. A count of zero shows that the refusal came before any hashing.
        PDFCompressionCandidateDigest::ScopedChunkHook hook([&](std::int64_t) { ++chunks; });
        EXPECT_FALSE(PDFCompressionImageStageReuse::copyIfUsable(row.withRetained ? retained.get() : nullptr,
                                                                 bench.target, *bench.run.directory, row.maximumBytes));
        EXPECT_EQ(chunks, 0);
        EXPECT_EQ(std::filesystem::file_size(bench.target.path()), 0u);
    }
}

TEST(PDFCompressionImageStageReuse, AnOutputChangedBetweenItsDigestsIsNotCopied) {
    CopyBench bench;
    const auto retained = bench.retained("stage", "%PDF-1.7 image stage\n");
    // Handed to the copy as its last argument, to run between the two digests. Appending keeps the
    // existing bytes and adds one, so 21 bytes become 22, far below the bound of 1024; the size
    // limit cannot be what stops the copy.
    const auto change = [&] {
        const int fd = ::open(retained->url().path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    };
    // A change in mid-copy is reported by throwing, unlike the unusable inputs above, which just
    // return false.
    EXPECT_EQ(processorFailure([&] {
                  PDFCompressionImageStageReuse::copyIfUsable(retained.get(), bench.target, *bench.run.directory,
                                                              1024, change);
              }),
              Case::failedToCreateOutput);
    // After the failure the target is empty again, so no partial copy is left for a later step to
    // pick up.
    EXPECT_EQ(std::filesystem::file_size(bench.target.path()), 0u);
}

}  // namespace
}  // namespace media_compression
