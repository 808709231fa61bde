// The destination comparison context: which of a copy's destinations stand
// for which of the original's, as one table of scenarios (originals
// recorded, then candidates asked, then the final consistency check), and
// its record limit.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_destination_comparison_context.hpp"
#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "support/cancellation.hpp"

namespace media_compression {
namespace {

using Failure = PDFSemanticDestinationInventory::Failure;

// A destination on page 0 as the destination inventory resolves it.
PDFResolvedDestination destination(std::string fit, std::vector<double> operands, std::optional<double> unit = 1.0,
                                   std::string target = "page:0") {
    PDFResolvedDestination resolved{std::move(target), unit, std::move(fit), {}};
    // Each operand is stored twice, in the form destinationRealNumber gives and as the plain
    // number.
    for (const double operand : operands) resolved.coordinates.push_back({destinationRealNumber(operand), operand});
    return resolved;
}

// Most rows use this fit, with the operands in the order left, top and zoom. Left and top are
// compared within a tolerance, zoom is not.
PDFResolvedDestination xyz(double left, double top, double zoom, std::optional<double> unit = 1.0) {
    return destination("XYZ", {left, top, zoom}, unit);
}

// Turns a Failure into a word that can be compared like a token. Each case other than limit reads
// as unknown, and exceptions that are no Failure pass through.
std::string outcome(const std::function<std::string()>& call) {
    try {
        return call();
    } catch (const Failure& failure) {
        return failure.failureCase() == Failure::Case::limit ? "limit" : "unknown";
    }
}

TEST(DestinationComparisonContext, MatchesCopiesToOriginals) {
    // Unit texts are part of identities and buckets; a decimal comma must not enter them.
    const media_compression::testing::GermanNumericLocale german;
    // The answer for a candidate that stands for no original, or for which more than one original
    // is equivalent. It is a normal result, not a failure.
    const std::string unmatched = "unmatched-destination";
    struct Row {
        const char* what;
        std::vector<PDFResolvedDestination> originals;
        std::vector<PDFResolvedDestination> candidates;
        std::vector<std::string> expected;  // the originals' tokens, then the candidates'
        // The result of isConsistent() once all later originals are recorded as well.
        bool consistent = true;
        // Recorded after the candidates were answered. Their tokens are not compared; they serve
        // to show whether an answer already given still holds.
        std::vector<PDFResolvedDestination> laterOriginals = {};
    };
    // Values within float32 rounding of 100 (its spacing there is 7.6e-6).
    const double a = 100.000001, b = 100.000002, between = 100.0000015;
    std::vector<PDFResolvedDestination> crowded;
    // At unit 1000 the tolerance is 5e-8 in the file's numbers: of these
    // originals 1e-7 apart, a candidate near one is equivalent to that one only.
    for (int k = 1; k <= 10; ++k) crowded.push_back(xyz(72, 100 + k * 1e-7, 0, 1000.0));
    // 1e-8 from the first original and 9e-8 from the second, so with a tolerance of 5e-8 only the
    // first is equivalent.
    const PDFResolvedDestination nearFirst = xyz(72, 100 + 1.1e-7, 0, 1000.0);

    // The tolerance is 5e-5 divided by the unit: tops 1e-5 apart match at unit 1 but not at unit
    // 10, where only 5e-6 is allowed. Being close is not enough, as both values must also round to
    // the same float32: 100.000001 and 100.000006 are 5e-6 apart, but the second rounds to the
    // next float. An integral top does not match a near real either. A bucket of up to eight
    // originals is searched within tolerance, and from nine on only identical destinations match.
    const std::vector<Row> rows = {
        {"one original reached twice, tokens in order first seen",
         {xyz(72, 720, 0), destination("Fit", {}), xyz(72, 720, 0), xyz(10, 20, 0)},
         {xyz(72, 720, 0), destination("Fit", {}), xyz(10, 20, 0)},
         {"resolved-destination:0", "resolved-destination:1", "resolved-destination:0", "resolved-destination:2",
          "resolved-destination:0", "resolved-destination:1", "resolved-destination:2"}},
        {"an integral top against a near real", {xyz(72, 792, 0)}, {xyz(72, 791.99999, 0)},
         {"resolved-destination:0", unmatched}},
        {"within 5e-5 at unit 1", {xyz(72, 791.5, 0)}, {xyz(72, 791.50001, 0)},
         {"resolved-destination:0", "resolved-destination:0"}},
        {"beyond 5e-5 at unit 10", {xyz(72, 791.5, 0, 10.0)}, {xyz(72, 791.50001, 0, 10.0)},
         {"resolved-destination:0", unmatched}},
        {"a zoom 1.1e-7 away", {xyz(72, 720, 3.5)}, {xyz(72, 720, 3.50000011)},
         {"resolved-destination:0", unmatched}},
        {"a left 1.1e-7 away", {xyz(3.5, 720, 0)}, {xyz(3.50000011, 720, 0)},
         {"resolved-destination:0", "resolved-destination:0"}},
        {"a top 1.1e-7 away", {xyz(72, 3.5, 0)}, {xyz(72, 3.50000011, 0)},
         {"resolved-destination:0", "resolved-destination:0"}},
        {"close but another single-precision value", {xyz(72, 100.000001, 0)}, {xyz(72, 100.000006, 0)},
         {"resolved-destination:0", unmatched}},
        // 0.75 + 2^-25 lies halfway between 0.75f and the next float: ties
        // to even give 0.75f, the bucket of 0.75 - 2^-26.
        {"a tie rounds to the even single-precision value", {xyz(72, 0.75 + std::ldexp(1.0, -25), 0)},
         {xyz(72, 0.75 - std::ldexp(1.0, -26), 0)}, {"resolved-destination:0", "resolved-destination:0"}},
        {"a remote destination matches only itself",
         {destination("FitH", {700.5}, std::nullopt, "remote-page:2")},
         {destination("FitH", {700.5}, std::nullopt, "remote-page:2"),
          destination("FitH", {700.50001}, std::nullopt, "remote-page:2")},
         {"resolved-destination:0", "resolved-destination:0", unmatched}},
        {"another unit is another destination", {xyz(72, 100.5, 0, 1.0)}, {xyz(72, 100.5, 0, 2.0)},
         {"resolved-destination:0", unmatched}},
        {"another fit is another destination", {destination("FitH", {100.5})}, {destination("FitBH", {100.50000001})},
         {"resolved-destination:0", unmatched}},
        {"two equivalent originals", {xyz(72, a, 0), xyz(72, b, 0)}, {xyz(72, between, 0)},
         {"resolved-destination:0", "resolved-destination:1", unmatched}},
        {"a later equivalent original", {xyz(72, a, 0)}, {xyz(72, between, 0)},
         {"resolved-destination:0", "resolved-destination:0"}, false, {xyz(72, b, 0)}},
        {"a later original elsewhere", {xyz(72, a, 0)}, {xyz(72, between, 0)},
         {"resolved-destination:0", "resolved-destination:0"}, true, {xyz(72, 500.5, 0)}},
        {"a crowded bucket decides nothing within tolerance, identities still match", crowded,
         {nearFirst, crowded[9], crowded[0]},
         {"resolved-destination:0", "resolved-destination:1", "resolved-destination:2", "resolved-destination:3",
          "resolved-destination:4", "resolved-destination:5", "resolved-destination:6", "resolved-destination:7",
          "resolved-destination:8", "resolved-destination:9", unmatched, "resolved-destination:9",
          "resolved-destination:0"}},
        {"eight originals in a bucket still decide",
         std::vector<PDFResolvedDestination>(crowded.begin(), crowded.begin() + 8),
         {nearFirst},
         {"resolved-destination:0", "resolved-destination:1", "resolved-destination:2", "resolved-destination:3",
          "resolved-destination:4", "resolved-destination:5", "resolved-destination:6", "resolved-destination:7",
          "resolved-destination:0"}},
        {"nine originals in a bucket decide nothing",
         std::vector<PDFResolvedDestination>(crowded.begin(), crowded.begin() + 9),
         {nearFirst},
         {"resolved-destination:0", "resolved-destination:1", "resolved-destination:2", "resolved-destination:3",
          "resolved-destination:4", "resolved-destination:5", "resolved-destination:6", "resolved-destination:7",
          "resolved-destination:8", unmatched}},
    };
    for (const auto& row : rows) {
        // A new context for each row, because tokens are numbered from 0 in the order in which a
        // context first sees its originals.
        PDFDestinationComparisonContext context(PDFCompressionCancellationContext::disabled());
        std::vector<std::string> tokens;
        // All originals go in before any candidate is asked: a candidate is answered from the
        // originals known at that moment.
        for (const auto& original : row.originals) tokens.push_back(context.originalSide().canonical(original));
        for (const auto& candidate : row.candidates) tokens.push_back(context.candidateSide().canonical(candidate));
        // With a and b both on record, the candidate between them has two equivalents, so the
        // earlier match to a no longer holds and the context is inconsistent. An original at 500.5
        // is far from the candidate and changes nothing.
        for (const auto& original : row.laterOriginals) context.original(original);
        EXPECT_EQ(tokens, row.expected) << row.what;
        EXPECT_EQ(context.isConsistent(), row.consistent) << row.what;
    }
}

TEST(DestinationComparisonContext, RefusesWhatItCannotDecide) {
    // A candidate matched within tolerance that later matches differently.
    PDFDestinationComparisonContext context(PDFCompressionCancellationContext::disabled());
    context.original(xyz(72, 100.000001, 0));
    // The only original is 5e-7 away, so this is a match within tolerance, and the context
    // remembers the answer.
    EXPECT_EQ(context.candidate(xyz(72, 100.0000015, 0)), "resolved-destination:0");
    context.original(xyz(72, 100.000002, 0));
    // With two equivalent originals the answer would now be unmatched, which contradicts the token
    // given before, so the context throws. In the table the same two originals come first, and the
    // candidate is simply unmatched.
    EXPECT_EQ(outcome([&] { return context.candidate(xyz(72, 100.0000015, 0)); }), "unknown");
    EXPECT_FALSE(context.isConsistent());

    // Originals and pending matches share one limit of 16,384 records.
    PDFDestinationComparisonContext full(PDFCompressionCancellationContext::disabled());
    // Each left is another whole number, so each call adds an original, and one record remains
    // free afterwards. ASSERT stops at the first wrong token instead of reporting thousands.
    for (int index = 0; index < 16383; ++index)
        ASSERT_EQ(full.original(xyz(index, 0.5, 0)), "resolved-destination:" + std::to_string(index));
    // 0.50000001 is not identical to 0.5, so this is a match within tolerance and has to be kept
    // for the later consistency check.
    EXPECT_EQ(full.candidate(xyz(1, 0.50000001, 0)), "resolved-destination:1");  // the 16,384th record
    EXPECT_EQ(outcome([&] { return full.original(xyz(20000, 0.5, 0)); }), "limit");
    // Left 2 has an original within tolerance, but the match would need a record of its own, and
    // none is free.
    EXPECT_EQ(outcome([&] { return full.candidate(xyz(2, 0.50000001, 0)); }), "limit");
    // Known originals and unmatched candidates add no record.
    EXPECT_EQ(full.original(xyz(5, 0.5, 0)), "resolved-destination:5");
    // No original has a top near 640, so there is no match to remember, and even a full context
    // can answer.
    EXPECT_EQ(full.candidate(xyz(7, 640, 0)), "unmatched-destination");

    PDFDestinationComparisonContext originalsOnly(PDFCompressionCancellationContext::disabled());
    // Without any pending match, originals alone may fill all 16,384 records. The next one has a
    // left of -1, which is not among them, and is refused.
    for (int index = 0; index < 16384; ++index) originalsOnly.original(xyz(index, 0.5, 0));
    EXPECT_EQ(outcome([&] { return originalsOnly.original(xyz(-1, 0.5, 0)); }), "limit");

    bool cancelled = false;
    // The callback reads the flag by reference, so the same context can work first and be
    // cancelled later.
    PDFDestinationComparisonContext cancellable(PDFCompressionCancellationContext([&] { return cancelled; }));
    cancellable.original(xyz(72, 100.000001, 0));
    // Leaves a match within tolerance on record, so that isConsistent() is asked about a context
    // that is not empty.
    cancellable.candidate(xyz(72, 100.0000015, 0));
    cancelled = true;
    // Each of the three calls throws once cancelled, and with CancellationError rather than
    // Failure, so a cancelled comparison cannot be taken for an undecided one.
    EXPECT_THROW(cancellable.original(xyz(1, 2, 0)), support::CancellationError);
    EXPECT_THROW(cancellable.candidate(xyz(1, 2, 0)), support::CancellationError);
    EXPECT_THROW(cancellable.isConsistent(), support::CancellationError);
}

}  // namespace
}  // namespace media_compression
