// The candidate digest on real files against sha256sum, and the validation
// cache's bounds and digest rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "publication_fixture.hpp"

namespace media_compression {
namespace {

using Stage = PDFCompressionCacheStage;
constexpr std::int64_t kMiB = 1'048'576;

using media_compression::testing::processorFailure;

std::string hex(const PDFCompressionDigestBytes& digest) { return support::hexString(digest.data(), digest.size()); }

TEST(CandidateDigest, EqualsSha256sumAndLeavesTheOffsetAlone) {
    support::testing::TemporaryFolder folder;
    // The sizes cover an empty file, exactly one chunk, one byte more than a chunk, and exactly
    // the 64 MiB limit passed below, which shows that the limit itself is still allowed.
    for (const std::int64_t size : {std::int64_t{0}, kMiB, kMiB + 1, 64 * kMiB}) {
        const std::string path = folder / ("file-" + std::to_string(size));
        support::testing::writeFile(path, support::testing::randomBytes(static_cast<std::size_t>(size),
                                                                        static_cast<unsigned>(size % 97)));
        support::UniqueFd file(support::openCloexec(path.c_str(), O_RDONLY));
        ASSERT_TRUE(file);
        // Starting at byte 1 shows two things: the digest still covers the whole file, and the
        // position is the same afterwards. The empty file has no byte 1 to start from, so it uses
        // 0.
        const off_t offset = size > 0 ? 1 : 0;
        ASSERT_EQ(::lseek(file.get(), offset, SEEK_SET), offset);
        int chunks = 0;
        PDFCompressionCandidateDigest::ScopedChunkHook hook([&](std::int64_t) { ++chunks; });
        EXPECT_EQ(hex(PDFCompressionCandidateDigest::digest(file.get(), 64 * kMiB)),
                  support::testing::sha256sumOf(path))
            << size;
        // Moving by 0 from the current position changes nothing and returns where the descriptor
        // stands.
        EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), offset) << size;
        // The division rounds up to whole chunks: 0 bytes give 0 calls, 1 MiB gives 1, 1 MiB plus
        // one byte gives 2, and 64 MiB give 64.
        EXPECT_EQ(chunks, (size + kMiB - 1) / kMiB) << size;
    }
}

TEST(CandidateDigest, RefusesChangedOversizeAndNonRegularFiles) {
    using Case = PDFCompressionProcessorError::Case;
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "candidate.pdf";
    // Two full chunks and five bytes, so a change made after the first chunk happens while there
    // is still data to read.
    support::testing::writeFile(path, std::string(static_cast<std::size_t>(2 * kMiB + 5), 'x'));
    support::UniqueFd file(support::openCloexec(path.c_str(), O_RDONLY));
    ASSERT_TRUE(file);

    // Growing after the first chunk, and a new modification time with the
    // same bytes.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"appended", [&] { support::testing::writeFile(path, support::testing::readFile(path) + "y"); }},
        {"touched",
         [&] {
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
    };
    // The changes add up on the same file and descriptor. The second round still works because
    // each digest judges the file against its state when that call began, not against the one
    // before.
    for (const auto& [name, change] : changes) {
        int calls = 0;
        PDFCompressionCandidateDigest::ScopedChunkHook hook([&](std::int64_t) {
            // Changing the file once is enough; later chunk calls leave it alone.
            if (++calls == 1) change();
        });
        EXPECT_EQ(processorFailure([&] { PDFCompressionCandidateDigest::digest(file.get(), 64 * kMiB); }),
                  Case::failedToReadPDF)
            << name;
    }

    // Refused before any read.
    int reads = 0;
    PDFCompressionCandidateDigest::ScopedChunkHook counting([&](std::int64_t) { ++reads; });
    struct stat status {};
    // Read after the rounds above, so the size includes the appended byte: 2'097'158. One less as
    // the limit is refused, while the last expectation passes exactly this size and succeeds.
    ASSERT_EQ(::fstat(file.get(), &status), 0);
    EXPECT_EQ(processorFailure([&] { PDFCompressionCandidateDigest::digest(file.get(), status.st_size - 1); }),
              Case::failedToReadPDF);
    support::UniqueFd directory(support::openCloexec(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(processorFailure([&] { PDFCompressionCandidateDigest::digest(directory.get(), 64 * kMiB); }),
              Case::failedToReadPDF);
    // Checked before the final digest, which runs under the same hook and would raise the count.
    EXPECT_EQ(reads, 0);
    // The same file unchanged is hashed.
    EXPECT_EQ(hex(PDFCompressionCandidateDigest::digest(file.get(), status.st_size)),
              support::testing::sha256sumOf(path));
}

// Only the name varies, so two keys made from the same name are equal and the tests can build a
// key again for a lookup.
PDFCompressionCacheKey keyNamed(const std::string& name) {
    PDFCompressionCacheKey key;
    key.sourceIdentity = "/src/" + name;
    key.strategySignature = "gs:screen";
    return key;
}

// All bytes after the first are zero, so two of these digests are equal exactly when their first
// bytes are.
PDFCompressionDigestBytes digestOf(std::uint8_t first) {
    PDFCompressionDigestBytes digest{};
    digest[0] = first;
    return digest;
}

// Evidence without candidate bytes. It costs 1 in the cache, and a lookup has to bring the same
// digest to find it.
PDFCompressionCachedEvidence verdict(bool accepted, std::uint8_t digest) {
    return PDFCompressionCachedEvidence(accepted, std::nullopt, digestOf(digest));
}

TEST(ValidationCache, DigestRulesAndEvictionByInsertionOrder) {
    PDFCompressionValidationCache cache(128, 64 * kMiB);
    const auto a = keyNamed("a");

    // Verdicts count for their digest only.
    cache.insert(verdict(true, 0xA), a, Stage::screen);
    EXPECT_FALSE(cache.value(a, Stage::screen, std::nullopt));
    EXPECT_FALSE(cache.value(a, Stage::screen, digestOf(0xB)));
    EXPECT_EQ(cache.value(a, Stage::screen, digestOf(0xA)), verdict(true, 0xA));
    // The stage is part of what identifies an entry: the same key and digest find nothing under
    // another stage.
    EXPECT_FALSE(cache.value(a, Stage::full, digestOf(0xA)));
    // A verdict stored without a digest is never found.
    cache.insert(PDFCompressionCachedEvidence(true, std::nullopt, std::nullopt), a, Stage::full);
    EXPECT_FALSE(cache.value(a, Stage::full, digestOf(0xA)));

    // Candidate bytes: found whatever the digest; their digest is computed.
    const PDFCompressionCachedEvidence bytes(true, std::string("%PDF-1.7"), std::nullopt);
    // The digest was passed as none, so a value here must have been computed from the bytes.
    ASSERT_TRUE(bytes.candidateDigest);
    EXPECT_EQ(hex(*bytes.candidateDigest), support::sha256Hex("%PDF-1.7"));
    cache.insert(bytes, a, Stage::candidate);
    EXPECT_EQ(cache.value(a, Stage::candidate, std::nullopt), bytes);
    EXPECT_EQ(cache.value(a, Stage::candidate, digestOf(0xB)), bytes);
    // The verdict without a digest counts as an entry although no lookup here finds it.
    EXPECT_EQ(cache.entryCount(), 3);
    // Each verdict costs 1 and candidate bytes cost their length, here 8 characters, so the total
    // is 10.
    EXPECT_EQ(cache.totalCost(), 1 + 1 + 8);

    // 65 MiB is not stored and takes the old entry with it.
    cache.insert(PDFCompressionCachedEvidence(true, std::string(static_cast<std::size_t>(65 * kMiB), 'p'), std::nullopt),
                 a, Stage::candidate);
    EXPECT_FALSE(cache.value(a, Stage::candidate, std::nullopt));
    // The two verdicts remain, each at a cost of 1. An oversized insertion removes only the entry
    // it was meant to replace, not others to make room.
    EXPECT_EQ(cache.entryCount(), 2);
    EXPECT_EQ(cache.totalCost(), 2);
}

TEST(ValidationCache, TheOldestInsertionGoesFirstWhateverWasLookedUp) {
    PDFCompressionValidationCache cache(128, 64 * kMiB);
    // Fills the cache to exactly its 128 entries, so the next new key has to push one out.
    for (int index = 0; index < 128; ++index) cache.insert(verdict(true, 1), keyNamed(std::to_string(index)), Stage::full);
    // Looking the first one up does not make it younger.
    ASSERT_TRUE(cache.value(keyNamed("0"), Stage::full, digestOf(1)));
    // The 129th key. Entry \"0\" goes although it was just looked up, so the order is that of
    // insertion and not of last use.
    cache.insert(verdict(true, 1), keyNamed("128"), Stage::full);
    EXPECT_EQ(cache.entryCount(), 128);
    EXPECT_FALSE(cache.value(keyNamed("0"), Stage::full, digestOf(1)));
    EXPECT_TRUE(cache.value(keyNamed("1"), Stage::full, digestOf(1)));

    // Re-inserting the oldest ("1") makes it the youngest: "2" goes next.
    cache.insert(verdict(false, 2), keyNamed("1"), Stage::full);
    // The insertion replaced the entry under its key, so neither the count nor the total cost
    // rose.
    EXPECT_EQ(cache.entryCount(), 128);
    EXPECT_EQ(cache.totalCost(), 128);
    cache.insert(verdict(true, 1), keyNamed("129"), Stage::full);
    EXPECT_FALSE(cache.value(keyNamed("2"), Stage::full, digestOf(1)));
    // The replaced entry holds the new verdict and is found under its new digest 2.
    EXPECT_EQ(cache.value(keyNamed("1"), Stage::full, digestOf(2)), verdict(false, 2));
    EXPECT_TRUE(cache.value(keyNamed("3"), Stage::full, digestOf(1)));
}

TEST(ValidationCache, TwoFortyMebibyteCandidatesKeepOnlyTheSecond) {
    PDFCompressionValidationCache cache(128, 64 * kMiB);
    const std::string forty(static_cast<std::size_t>(40 * kMiB), 'c');
    cache.insert(PDFCompressionCachedEvidence(true, forty, std::nullopt), keyNamed("first"), Stage::candidate);
    // Together the two would cost 80 MiB, over the limit of 64, so the older one is dropped
    // although only two of 128 entries are in use. That leaves 40 MiB.
    cache.insert(PDFCompressionCachedEvidence(true, forty, std::nullopt), keyNamed("second"), Stage::candidate);
    EXPECT_FALSE(cache.value(keyNamed("first"), Stage::candidate, std::nullopt));
    EXPECT_TRUE(cache.value(keyNamed("second"), Stage::candidate, std::nullopt));
    EXPECT_EQ(cache.entryCount(), 1);
    EXPECT_EQ(cache.totalCost(), 40 * kMiB);
}

// Meant for the asan and tsan presets as well: eight threads on the shared
// cache for two seconds, candidate bytes and verdicts mixed.
TEST(ValidationCache, TheSharedCacheStaysWithinItsBoundsUnderEightThreads) {
    // One instance shared by the process, so the threads really compete for the same entries. The
    // default bounds are checked at the end.
    auto& cache = PDFCompressionValidationCache::shared();
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop variable changes while the threads
    // are already running.
    for (unsigned thread = 0; thread < 8; ++thread)
        threads.emplace_back([&, thread] {
            unsigned round = 0;
            while (!stop.load()) {
                // Each thread cycles through 200 names, so together they use far more keys than
                // the 128 entries allow and eviction goes on the whole time.
                const auto key = keyNamed(std::to_string(thread) + "-" + std::to_string(round % 200));
                const auto stage = static_cast<Stage>(round % 3);
                // Candidates run from 0 to 4 MiB, so the cost limit is put under pressure as well
                // as the entry limit, and empty candidate bytes occur too. The lookup after the
                // insertion asks for a key of the neighbouring thread, so reads meet entries that
                // another thread is writing or evicting.
                if (stage == Stage::candidate)
                    cache.insert(PDFCompressionCachedEvidence(true, std::string(static_cast<std::size_t>(kMiB) * (round % 5), 'b'),
                                                              std::nullopt),
                                 key, stage);
                else
                    cache.insert(verdict(round % 2 == 0, static_cast<std::uint8_t>(round)), key, stage);
                (void)cache.value(keyNamed(std::to_string((thread + 1) % 8) + "-" + std::to_string(round % 200)), stage,
                                  digestOf(static_cast<std::uint8_t>(round)));
                ++round;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Must come before the joins, since the threads leave their loops only when they see it.
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_LE(cache.entryCount(), 128);
    // An empty cache would satisfy both upper bounds, so this rules out passing without anything
    // stored.
    EXPECT_GT(cache.entryCount(), 0);
    EXPECT_LE(cache.totalCost(), 64 * kMiB);
}

}  // namespace
}  // namespace media_compression
