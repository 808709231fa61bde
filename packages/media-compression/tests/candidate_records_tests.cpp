// Candidates, the cache key and the savings rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "media_compression/pdf_compression_cache_key.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_savings.hpp"

namespace media_compression {
namespace {

// Pins the edges of the savings rule, the cache key and the candidate's execution value. The
// savings tests run tables of sizes through minimumBytes and isMeaningful, which have to agree on
// both sides of the threshold. The key test takes baseKey, changes a single field per copy and
// lets a hash set count how many different keys result. The candidate test builds one object for
// its defaults, then compares execution values pairwise. The tests share no state, so their order
// does not matter.
TEST(PDFCompressionSavings, MinimumIsTwoPercentRoundedUpAndAtLeastOneKiB) {
    // The floor of 1,024 holds up to 51,200 bytes, where 2% is exactly 1,024; one byte more gives
    // 1,024.02, rounded up to 1,025. Zero is a valid size, a negative one has no minimum. The
    // largest size divided by 50 ends in 516.14, hence 517; doubling it before a division would
    // overflow.
    const std::pair<std::int64_t, std::optional<std::int64_t>> cases[] = {
        {-1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {0, 1024},
        {51'200, 1024},
        {51'201, 1025},
        {1'000'000, 20'000},
        {1'000'001, 20'001},
        {std::numeric_limits<std::int64_t>::max(), 184'467'440'737'095'517},
    };
    for (const auto& [size, minimum] : cases) EXPECT_EQ(PDFCompressionSavings::minimumBytes(size), minimum) << size;
}

// The saving is source minus candidate and may equal the minimum: 10,000 to 8,976 saves 1,024 and
// counts, 8,977 saves 1,023 and does not.
TEST(PDFCompressionSavings, MeaningfulOnlyWhenTheCandidateSavesTheMinimum) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t source, candidate;
        bool meaningful;
    };
    // A source below 1,024 bytes cannot qualify, since even an empty candidate saves less than the
    // floor. The rows with -5 expect a plain false: kMax minus -5 does not fit in 64 signed bits.
    const Case cases[] = {
        {1024, 0, true},          {1024, 1, false},         {10'000, 8'976, true},   {10'000, 8'977, false},
        {51'201, 50'176, true},   {51'201, 50'177, false},  {0, 0, false},           {5'000, 5'000, false},
        {kMax, kMax, false},      {5'000, -5, false},       {kMax, -5, false},       {-1, -5, false},
        {1'000, 0, false},        {1'000, 500, false},      {1'000, 999, false},     {5'000, 6'000, false},
        {kMax, kMax - 184'467'440'737'095'517, true},       {kMax, kMax - 184'467'440'737'095'516, false},
        {kMax, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFCompressionSavings::isMeaningful(c.source, c.candidate), c.meaningful)
            << c.source << " -> " << c.candidate;
}

// The values go in by position, so they must follow the order of the declaration; neighbours of
// one type would swap without a compile error.
PDFCompressionCacheKey baseKey() {
    return {"/inbox/a.pdf", {1000, 5, 7, 9, std::string(64, 'a')}, PDFCompressionMode::automatic,
            "mupdf-stream-recompression-v1", "gs:10.08.0|mu:missing", 6, 23, "none"};
}

TEST(PDFCompressionCacheKey, EveryFieldTakesPartInEqualityAndHash) {
    // A change must give a different key for each i it is called with, or the count below comes
    // out short. Positions matter too, because the loop singles out index 6, the mode. There i =
    // 1, 2, 3 picks entries 2, 3 and 1, so entry 0 has to be the base's automatic.
    std::vector<std::function<void(PDFCompressionCacheKey&, int)>> changes = {
        [](auto& k, int i) { k.sourceIdentity += std::to_string(i); },
        [](auto& k, int i) { k.contentRevision.size += i; },
        [](auto& k, int i) { k.contentRevision.modificationNanoseconds += i; },
        [](auto& k, int i) { k.contentRevision.device += static_cast<std::uint64_t>(i); },
        [](auto& k, int i) { k.contentRevision.inode += static_cast<std::uint64_t>(i); },
        [](auto& k, int i) { k.contentRevision.contentDigest = std::to_string(i); },
        [](auto& k, int i) { k.mode = kPDFCompressionModeAllCases[static_cast<std::size_t>(1 + i % 3)]; },
        [](auto& k, int i) { k.strategySignature += std::to_string(i); },
        [](auto& k, int i) { k.toolVersions += std::to_string(i); },
        [](auto& k, int i) { k.analysisRevision += i; },
        [](auto& k, int i) { k.policyVersion += i; },
        [](auto& k, int i) { k.sourcePreparation += std::to_string(i); },
    };
    PDFCompressionCacheKey otherPolicy = baseKey();
    otherPolicy.policyVersion = 24;
    EXPECT_NE(otherPolicy, baseKey());
    EXPECT_NE(std::hash<PDFCompressionCacheKey>{}(otherPolicy), std::hash<PDFCompressionCacheKey>{}(baseKey()));

    std::unordered_set<PDFCompressionCacheKey> keys;
    for (std::size_t field = 0; field < changes.size(); ++field) {
        // The mode has only three other values.
        const int count = field == 6 ? 3 : 10'000 / 11;
        for (int i = 1; i <= count; ++i) {
            // A new base for each step keeps the changes from piling up.
            PDFCompressionCacheKey key = baseKey();
            changes[field](key, i);
            EXPECT_NE(key, baseKey());
            keys.insert(key);
        }
    }
    // Integer division makes 10,000 / 11 equal 909, so 11 fields give 9,999 keys and the mode 3
    // more, 10,002 in all. Unequal keys stay separate entries even when their hashes collide.
    const std::size_t expected = 11 * (10'000 / 11) + 3;
    EXPECT_EQ(keys.size(), expected);
    keys.insert(baseKey());
    EXPECT_EQ(keys.size(), expected + 1);
    EXPECT_EQ(keys.count(baseKey()), 1U);
}

TEST(PDFCompressionCandidate, StartsWithoutRefinementAndExecutionsCompareByPayload) {
    // The refinement is left out here, so its default is what gets checked.
    const PDFCompressionCandidate candidate(
        "mupdf-stream-recompression-v1", "MuPDF lossless stream recompression", PDFCompressionCandidateTool::mupdf,
        PDFCompressionCommand({"/usr/bin/mutool", "clean"}, support::FileURL::fromPath("/tmp", true), {}, 60),
        PDFCompressionExecution::direct(), "mupdf-stream-recompression-v1", std::nullopt);
    EXPECT_EQ(candidate.refinement, PDFCompressionRefinement::none);
    EXPECT_EQ(candidate.execution, PDFCompressionExecution::direct());
    EXPECT_EQ(PDFCompressionExecution::raster(150, 80), PDFCompressionExecution::raster(150, 80));
    EXPECT_NE(PDFCompressionExecution::raster(150, 80), PDFCompressionExecution::raster(150, 81));
    EXPECT_NE(PDFCompressionExecution::raster(150, 80), PDFCompressionExecution::raster(144, 80));
    EXPECT_NE(PDFCompressionExecution::raster(150, 80), PDFCompressionExecution::iccGrayJPEGStage(150, 80));
    EXPECT_NE(PDFCompressionExecution::softMask(), PDFCompressionExecution::fontSubsetAfterImage());

    // The five cases differ from each other; a case without a payload
    // ignores whatever numbers its fields hold.
    const std::vector<PDFCompressionExecution> cases = {
        PDFCompressionExecution::raster(150, 80), PDFCompressionExecution::iccGrayJPEGStage(150, 80),
        PDFCompressionExecution::direct(), PDFCompressionExecution::softMask(),
        PDFCompressionExecution::fontSubsetAfterImage()};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t j = 0; j < cases.size(); ++j) EXPECT_EQ(cases[i] == cases[j], i == j) << i << " " << j;
        // Only the dpi is altered: raster at 151 must differ from raster at 150, while direct must
        // still equal itself.
        PDFCompressionExecution stray = cases[i];
        stray.dpi += 1;
        EXPECT_EQ(stray == cases[i], !cases[i].hasPayload()) << i;
    }
}

}  // namespace
}  // namespace media_compression
