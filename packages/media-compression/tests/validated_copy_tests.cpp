// The validated copy as a compression run ends with it: the winner or the
// source snapshot, held in the run's own folder, copied into a fresh
// "<UUID>-compressed.pdf" of the output folder through the checks the
// pipeline passes. Every refusal leaves the output folder as it was, the
// root with only the run's own folder and no reservation of the copy's;
// a success leaves exactly the proven bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "publication_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using Case = PDFCompressionProcessorError::Case;
using Publication = PDFCompressionResultPublication;
using support::FileURL;
using support::testing::sha256sumOf;

constexpr std::int64_t kRetainedLimit = 17'179'869'184;

// `size` bytes of one random MiB repeated under a running counter, so that
// 200 MiB are written in a moment and no two chunks are alike.
void writeLarge(const std::string& path, std::int64_t size, unsigned seed) {
    const std::string block = support::testing::randomBytes(1 << 20, seed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::int64_t written = 0, index = 0; written < size; ++index) {
        std::string chunk = block;
        chunk.replace(0, sizeof index, reinterpret_cast<const char*>(&index), sizeof index);
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(size - written, 1 << 20));
        out.write(chunk.data(), static_cast<std::streamsize>(take));
        written += static_cast<std::int64_t>(take);
    }
}

// Overwrites the first bytes of a file in place: same inode, same size.
void scribble(const std::string& path) {
    const support::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_EQ(::pwrite(file.get(), "verändert", 10, 0), 10);
}

// A run at its end: the source, the run's folder in the root holding the
// snapshot and a generated winner (held as the run holds its outputs), and
// the output folder that receives the copy.
struct RunAtItsEnd {
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    std::string source = folder / "Eingang/Rechnung.pdf";
    std::string outputFolder = folder / "Ablage";
    std::unique_ptr<testing::RunFolder> run;
    // A second run of the same root, when a row needs one.
    std::unique_ptr<testing::RunFolder> otherRun;
    std::unique_ptr<PDFCompressionSourceSnapshot> snapshot;
    std::unique_ptr<PDFCompressionPublishedOutput> winner;
    std::string winnerDigest;
    FileURL destination;

    explicit RunAtItsEnd(std::int64_t size) {
        std::filesystem::create_directories(folder / "Eingang");
        std::filesystem::create_directories(outputFolder);
        writeLarge(source, size, 3);
        run = std::make_unique<testing::RunFolder>(source);
        snapshot = std::make_unique<PDFCompressionSourceSnapshot>(
            std::make_shared<const PDFCompressionSourcePreparation>(FileURL::fromPath(source)), run->directory->url());
        const auto [url, descriptor] = run->candidate("winner");
        (void)descriptor;
        writeLarge(url.path(), size, 5);
        winner = run->directory->adoptCandidate(url, [](int held) { return ::fcntl(held, F_DUPFD_CLOEXEC, 0); });
        winnerDigest = sha256sumOf(url.path());
        destination = Publication::destination(FileURL::fromPath(outputFolder, true));
    }
    ~RunAtItsEnd() {
        winner.reset();
        snapshot.reset();
        otherRun.reset();
        run.reset();
    }

    // What the active run folders of the root hold against the retained
    // limit, and what they have reserved.
    std::int64_t charged() const { return inventoryTotal([](const auto& info) { return info.charge(); }); }
    std::int64_t reserved() const { return inventoryTotal([](const auto& info) { return info.reservedBytes; }); }
    std::int64_t inventoryTotal(const std::function<std::int64_t(const Root::ArtifactInfo&)>& field) const {
        const support::UniqueFd root(::open(run->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto inventory = Root::artifactInventory(root.get(), 1000);
        EXPECT_TRUE(inventory);
        std::int64_t total = 0;
        if (inventory)
            for (const auto& info : inventory->artifacts) total += field(info);
        return total;
    }
};

enum class Variant { winner, snapshot };

// What a row may change of the pipeline's values.
struct Knobs {
    std::int64_t maximumRetainedBytes = kRetainedLimit;
    std::function<void()> onCopyStart;
    std::function<void()> onCopyChunk;  // the winner's copy only
    std::optional<std::string> recordedDigest;  // the winner's; absent: its true digest
};

// The copy as the pipeline calls it, with its content checks.
PDFCompressionContentRevision copyValidated(Variant variant, RunAtItsEnd& run, const Knobs& knobs) {
    if (variant == Variant::snapshot) {
        const PDFCompressionContentRevision& expected = run.snapshot->revision();
        auto published = run.snapshot->copyValidated(
            run.destination, knobs.maximumRetainedBytes, knobs.onCopyStart, std::nullopt,
            [&](const PDFCompressionPublishedOutput& staging) { return Publication::provenSourceCopy(staging, expected); });
        return published.validation;
    }
    PDFCompressionPublicationOptions options;
    options.maximumRetainedBytes = knobs.maximumRetainedBytes;
    options.onCopyStart = knobs.onCopyStart;
    options.onCopyChunk = knobs.onCopyChunk;
    const std::string digest = knobs.recordedDigest.value_or(run.winnerDigest);
    auto published = run.winner->copyValidated(run.destination, options,
                                               [&](const PDFCompressionPublishedOutput& staging) {
                                                   return Publication::provenWinnerCopy(staging, digest);
                                               });
    return published.validation;
}

struct Outcome {
    enum class Kind { published, refused, cancelled, other } kind = Kind::published;
    std::optional<Case> refusal;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};
const Outcome kPublished{Outcome::Kind::published, std::nullopt};
const Outcome kCancelled{Outcome::Kind::cancelled, std::nullopt};
Outcome refused(Case error) { return {Outcome::Kind::refused, error}; }

std::string describe(const Outcome& outcome) {
    switch (outcome.kind) {
        case Outcome::Kind::published: return "published";
        case Outcome::Kind::cancelled: return "cancelled";
        case Outcome::Kind::other: return "another error";
        case Outcome::Kind::refused: break;
    }
    return "refused with case " + std::to_string(static_cast<int>(*outcome.refusal));
}

TEST(PDFCompressionValidatedCopy, EdgeCasesOfBothSourcesLeaveOnlyWhatWasProven) {
    struct Row {
        const char* name;
        Variant variant;
        std::int64_t size;
        // Prepares files and knobs; `stop` cancels the calling task.
        std::function<void(RunAtItsEnd&, Knobs&, std::stop_source& stop)> prepare;
        Outcome expected;
        bool copyStarts;
    };
    const auto nothing = [](RunAtItsEnd&, Knobs&, std::stop_source&) {};
    const auto destinationTaken = [](RunAtItsEnd& run, Knobs&, std::stop_source&) {
        support::testing::writeFile(run.destination.path(), "%PDF-1.4 schon da");
    };
    // Another run folder holding a reservation, and a limit one byte short
    // of everything together: without that reservation the copy would fit.
    const auto overTheLimit = [](RunAtItsEnd& run, Knobs& knobs, std::stop_source&) {
        run.otherRun = std::make_unique<testing::RunFolder>(run.source);
        run.otherRun->directory->reserveCapacity(1 << 20, kRetainedLimit);
        // Winner and snapshot are of one size here.
        knobs.maximumRetainedBytes = run.charged() + run.winner->identity().size - 1;
    };
    const std::int64_t small = 700'000;
    const std::int64_t large = std::int64_t{200} << 20;
    const std::vector<Row> rows = {
        {"winner published", Variant::winner, small, nothing, kPublished, true},
        {"original published", Variant::snapshot, small, nothing, kPublished, true},
        {"winner: the destination name exists", Variant::winner, small, destinationTaken,
         refused(Case::failedToCreateOutput), true},
        {"original: the destination name exists", Variant::snapshot, small, destinationTaken,
         refused(Case::failedToCreateOutput), true},
        {"original: the snapshot touched before the copy", Variant::snapshot, small,
         [](RunAtItsEnd& run, Knobs&, std::stop_source&) {
             const timespec times[2] = {{0, UTIME_OMIT}, {1'234'567, 890}};
             ASSERT_EQ(::utimensat(AT_FDCWD, run.snapshot->url().path().c_str(), times, 0), 0);
         },
         refused(Case::failedToReadPDF), false},
        {"original: the snapshot rewritten as the copy starts", Variant::snapshot, small,
         [](RunAtItsEnd& run, Knobs& knobs, std::stop_source&) {
             knobs.onCopyStart = [path = run.snapshot->url().path()] { scribble(path); };
         },
         refused(Case::failedToCreateOutput), true},
        {"original: the snapshot grown as the copy starts", Variant::snapshot, small,
         [](RunAtItsEnd& run, Knobs& knobs, std::stop_source&) {
             knobs.onCopyStart = [path = run.snapshot->url().path()] { std::ofstream(path, std::ios::app) << "mehr"; };
         },
         refused(Case::failedToCreateOutput), true},
        {"winner: rewritten after the first chunk", Variant::winner, small,
         [](RunAtItsEnd& run, Knobs& knobs, std::stop_source&) {
             knobs.onCopyChunk = [path = run.winner->url().path(), chunks = 0]() mutable {
                 if (++chunks == 1) scribble(path);
             };
         },
         refused(Case::failedToCreateOutput), true},
        {"winner: bytes other than the recorded digest", Variant::winner, small,
         [](RunAtItsEnd&, Knobs& knobs, std::stop_source&) {
             knobs.recordedDigest = std::string(64, '0');
         },
         refused(Case::failedToCreateOutput), true},
        {"winner: reservation over the retained limit", Variant::winner, small, overTheLimit,
         refused(Case::insufficientTemporaryCapacity), false},
        {"original: reservation over the retained limit", Variant::snapshot, small, overTheLimit,
         refused(Case::insufficientTemporaryCapacity), false},
        {"winner: cancelled inside a 200 MiB copy", Variant::winner, large,
         [](RunAtItsEnd&, Knobs& knobs, std::stop_source& stop) {
             knobs.onCopyChunk = [&stop, chunks = 0]() mutable {
                 if (++chunks == 100) stop.request_stop();
             };
         },
         kCancelled, true},
        {"original: cancelled as a 200 MiB copy starts", Variant::snapshot, large,
         [](RunAtItsEnd&, Knobs& knobs, std::stop_source& stop) {
             knobs.onCopyStart = [&stop] { stop.request_stop(); };
         },
         kCancelled, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunAtItsEnd run(row.size);
        std::stop_source stop;
        const support::CancellationScope scope(stop.get_token());
        Knobs knobs;
        row.prepare(run, knobs, stop);
        const auto outputBefore = support::testing::entriesOf(run.outputFolder);
        const std::string takenBefore =
            std::filesystem::exists(run.destination.path()) ? sha256sumOf(run.destination.path()) : "";
        const std::int64_t reservedBefore = run.reserved();
        const auto foldersBefore = testing::runFoldersIn(run.run->root);

        int copyStarts = 0;
        const auto rowStart = knobs.onCopyStart;
        knobs.onCopyStart = [&] {
            ++copyStarts;
            if (rowStart) rowStart();
        };
        Outcome outcome;
        std::optional<PDFCompressionContentRevision> revision;
        try {
            revision = copyValidated(row.variant, run, knobs);
        } catch (const PDFCompressionProcessorError& error) {
            outcome = refused(error.errorCase());
        } catch (const support::CancellationError&) {
            outcome.kind = Outcome::Kind::cancelled;
        } catch (const std::exception& error) {
            outcome.kind = Outcome::Kind::other;
            ADD_FAILURE() << error.what();
        }
        EXPECT_EQ(outcome, row.expected) << describe(outcome);
        EXPECT_EQ(copyStarts, row.copyStarts ? 1 : 0);

        if (outcome.kind == Outcome::Kind::published) {
            const std::string expected =
                row.variant == Variant::winner ? run.winnerDigest : run.snapshot->revision().contentDigest;
            EXPECT_EQ(support::testing::entriesOf(run.outputFolder),
                      std::vector<std::string>{run.destination.lastPathComponent()});
            EXPECT_EQ(sha256sumOf(run.destination.path()), expected);
            ASSERT_TRUE(revision);
            EXPECT_EQ(revision->contentDigest, expected);
        } else {
            EXPECT_EQ(support::testing::entriesOf(run.outputFolder), outputBefore) << "the output folder changed";
            if (!takenBefore.empty()) {
                EXPECT_EQ(sha256sumOf(run.destination.path()), takenBefore);
            }
        }
        // The copy's run folder, its work file and its reservation are gone;
        // the run's own folder keeps exactly its snapshot and winner.
        EXPECT_EQ(testing::runFoldersIn(run.run->root), foldersBefore);
        EXPECT_EQ(run.reserved(), reservedBefore);
        const auto runEntries = support::testing::entriesOf(run.run->directory->url().path());
        EXPECT_EQ(std::count(runEntries.begin(), runEntries.end(), "publish.pdf"), 0);
        EXPECT_EQ(sha256sumOf(run.source), run.snapshot->revision().contentDigest);
    }
}

}  // namespace
}  // namespace media_compression
