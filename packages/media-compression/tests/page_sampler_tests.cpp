// Which pages screening checks, and in which order candidates are tried.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_page_sampler.hpp"
#include "validation_fixtures.hpp"

namespace media_compression {
namespace {

using testing::PageShape;
using Class = PDFPageClassification;
using Indices = std::vector<std::int64_t>;

// The sampler merges several picks into one ascending list without repeats: the first and last
// page, the top page of each class present, the three pages with most content and the two with the
// largest deviation. On a tie the lower index wins.
TEST(PageSampler, RiskRankedPages) {
    std::vector<PageShape> forty(40, PageShape{Class::digital, 100});
    forty[10].characters = 1000;
    forty[20].characters = 900;
    forty[30].characters = 800;

    std::vector<PageShape> mixed(12, PageShape{Class::digital, 10});
    mixed[3].characters = 50;
    // The 100 by 100 placement counts as 10,000 content although the page has no characters. Its
    // 595 by 842 size is 17 + 50 = 67 away from 612 by 792.
    mixed[5] = {Class::scan, 0, 595, 842, 1, {{100, 100}}};
    mixed[7] = {Class::hybrid, 30, 612, 792, 2};
    // A placement of negative height counts by its size: 60.
    mixed[10] = {Class::digital, 0, 612, 792, 1, {{20, -3}}};

    // Two scan pages equal in every score: the first is the scan pick.
    std::vector<PageShape> twins(5, PageShape{Class::digital, 100});
    // A width of 600 is 12 off 612, so both deviation picks fall on pages 0 and 4. Page 1 can then
    // enter the result only as the scan pick.
    twins[0].width = twins[4].width = 600;
    twins[1] = twins[3] = PageShape{Class::scan, 5};

    const struct {
        const char* name;
        std::vector<PageShape> pages;
        Indices expected;
    } cases[] = {
        {"no pages", {}, {}},
        {"one page", {PageShape{}}, {0}},
        {"two pages", {PageShape{}, PageShape{}}, {0, 1}},
        // First and last; the three pages with most text (the first is also
        // the digital pick); 0 and 1 from the all-zero deviations. No scan
        // or hybrid page, so no pick for those classes.
        {"forty digital letter pages", forty, {0, 1, 10, 20, 30, 39}},
        // Digital pick 10; hybrid 7; scan 5; content 5, 10, 3; deviation 7
        // (100), 5 (67).
        {"mixed classes", mixed, {0, 3, 5, 7, 10, 11}},
        // Scan pick 1, never 3; content 0, 2, 4; deviation 0, 4.
        {"equal scan pages", twins, {0, 1, 2, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFCompressionPageSampler::indices(testing::analysisOfShapes(c.pages)), c.expected) << c.name;

    const auto scores = testing::analysisOfShapes(mixed);
    // A score is compared as class rank, content and deviation; scan ranks 2 here.
    EXPECT_EQ(PDFCompressionPageSampler::riskScore(scores.pages[5]),
              (PDFCompressionPageSampler::RiskScore{2, 10'000, 67}));
    // Hybrid ranks 3. The page has the 612 by 792 size, so its deviation of 100 comes from the
    // last value, 2 instead of 1.
    EXPECT_EQ(PDFCompressionPageSampler::riskScore(scores.pages[7]),
              (PDFCompressionPageSampler::RiskScore{3, 30, 100}));
    // Both kinds of deviation add up: 67 for the size and 100 for the trailing 2.
    EXPECT_EQ(PDFCompressionPageSampler::riskScore(testing::analysisOfShapes({{Class::scan, 0, 595, 842, 2}}).pages[0]),
              (PDFCompressionPageSampler::RiskScore{2, 0, 167}));
}

// A bare page count gives at most ten indices, spread from the first page to the last. The
// expected values follow i * (count - 1) / 9, rounded: for 20 pages, i = 5 gives 95 / 9 = 10.56,
// hence 11. Zero and negative counts give an empty list.
TEST(PageSampler, EvenlySpacedPages) {
    const struct {
        std::int64_t pageCount;
        Indices expected;
    } cases[] = {
        {20, {0, 2, 4, 6, 8, 11, 13, 15, 17, 19}},
        {3, {0, 1, 2}},
        {11, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}},
        {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {2, {0, 1}},
        {1, {0}},
        {0, {}},
        {-3, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PDFCompressionPageSampler::indices(c.pageCount), c.expected) << c.pageCount;
}

// The candidates are listed by neither size nor id, and both callbacks write to one log, which
// shows the order of calls across the two checks.
TEST(CandidateSelector, SmallestFirstThenIdAndTheFirstThatPassesBothWins) {
    const std::vector<PDFGeneratedCandidate> candidates = {
        testing::generatedCandidate("d", 200), testing::generatedCandidate("b", 100),
        testing::generatedCandidate("a", 100), testing::generatedCandidate("c", 50),
        testing::generatedCandidate("e", 300)};
    std::vector<std::string> log;
    const auto screen = [&](const PDFGeneratedCandidate& candidate) {
        log.push_back("screen " + candidate.candidate.id);
        return candidate.candidate.id != "c";
    };
    const auto full = [&](const PDFGeneratedCandidate& candidate) {
        log.push_back("full " + candidate.candidate.id);
        return candidate.candidate.id != "a";
    };
    const auto winner = PDFCompressionCandidateSelector().select(candidates, screen, full);
    ASSERT_TRUE(winner);
    EXPECT_EQ(winner->candidate.id, "b");
    // c is smallest but fails its screen, so its full check is skipped. a and b tie at 100 and go
    // by id; b passes both, so d and e are not tried.
    EXPECT_EQ(log, (std::vector<std::string>{"screen c", "screen a", "full a", "screen b", "full b"}));

    log.clear();
    EXPECT_FALSE(PDFCompressionCandidateSelector().select(
        candidates, screen, [&](const PDFGeneratedCandidate& candidate) {
            log.push_back("full " + candidate.candidate.id);
            return false;
        }));
    // Nothing wins here, so all five are screened and the four that pass get a full check: 5 + 4 =
    // 9.
    EXPECT_EQ(log.size(), 9U);

    // An exception from a callback reaches the caller instead of counting as a refusal.
    EXPECT_THROW(PDFCompressionCandidateSelector().select(
                     candidates, [](const PDFGeneratedCandidate&) -> bool { throw std::runtime_error("screen"); }, full),
                 std::runtime_error);
}

}  // namespace
}  // namespace media_compression
