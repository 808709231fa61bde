// The text comparison of page validation: user-perceived characters after
// compatibility normalisation, with every bound answered by a result that
// says it did not complete.
#include <cstdint>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "media_compression/pdf_text_similarity.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace media_compression {
namespace {

// How often each of the four checkpoint callbacks ran. The tests use the counts to see which
// stages a comparison entered, which the score alone cannot show.
struct Counters {
    int linear = 0;
    int equality = 0;
    int setup = 0;
    int cells = 0;
};

// The callbacks are told apart only by position: linear, equality, setup, cells. Swapping two
// would still compile and credit the counts to the wrong stage.
PDFTextSimilarityResult compareCounting(const std::string& original, const std::string& candidate, Counters& counters) {
    return PDFTextSimilarity::compareCheckingCancellation(
        original, candidate, [&] { ++counters.linear; }, [&] { ++counters.equality; }, [&] { ++counters.setup; },
        [&] { ++counters.cells; });
}

// n characters, each a letter chosen by its position: two such texts of
// different seeds share no character at any position.
std::string letters(std::size_t count, char first, int alphabet = 13) {
    std::string text;
    text.reserve(count);
    // The letter repeats with the alphabet: from 'a' with 13 letters, index 12 gives 'm' and index
    // 13 gives 'a' again. Starting at 'a' and at 'n' therefore uses two separate halves of the
    // alphabet, so such texts have no letter in common at all.
    for (std::size_t index = 0; index < count; ++index)
        text += static_cast<char>(first + static_cast<int>(index % static_cast<std::size_t>(alphabet)));
    return text;
}

TEST(TextSimilarity, ScoresAndNormalisedTextsOverTheEdgeCases) {
    struct Case {
        const char* name;
        std::string original;
        std::string candidate;
        double score;
        // Has no sign: an empty original against five characters gives 5, and further below an
        // original longer by one gives 1.
        std::int64_t difference;
        std::string normalizedOriginal;
    };
    // The scores are one minus the edits over the longer length. With the zero-width space both
    // texts have three characters and differ in one, giving 1 - 1/3. Each flag is two code points
    // but one character, so the flag texts have two characters, differ in one and score 0.5.
    const Case cases[] = {
        {"two empty texts", "", "", 1.0, 0, ""},
        {"one empty text against five characters", "", "abcde", 0.0, 5, ""},
        {"blanks, a tab and a line feed", "  a \t\n  b \n", "a b", 1.0, 0, "a b"},
        {"a no-break space separates words", "a\u00A0b", "a b", 1.0, 0, "a b"},
        {"an ideographic space separates words", "a\u3000b", "a b", 1.0, 0, "a b"},
        {"a zero-width space is no white space", "a\u200Bb", "a b", 1.0 - 1.0 / 3.0, 0, "a\u200Bb"},
        {"the fi ligature", "\uFB01nal", "final", 1.0, 0, "final"},
        {"a full-width letter", "\uFF21", "A", 1.0, 0, "A"},
        {"e with a combining acute against the composed letter", "e\u0301t\u00E9", "\u00E9te\u0301", 1.0, 0,
         "\u00E9t\u00E9"},
        {"a flag is one character", "\U0001F1E9\U0001F1EAx", "\U0001F1E9\U0001F1EAy", 0.5, 0,
         "\U0001F1E9\U0001F1EAx"},
        {"seven characters differing in the fourth", "abcXefg", "abcYefg", 1.0 - 1.0 / 7.0, 0, "abcXefg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = PDFTextSimilarity::compare(c.original, c.candidate);
        EXPECT_TRUE(result.comparisonCompleted);
        EXPECT_FALSE(result.failureReason);
        EXPECT_DOUBLE_EQ(result.similarityScore, c.score);
        EXPECT_EQ(result.characterCountDifference, c.difference);
        EXPECT_EQ(result.normalizedOriginal, c.normalizedOriginal);
        // Calling normalize by itself must give the same text that compare reports for the
        // original.
        EXPECT_EQ(PDFTextSimilarity::normalize(c.original), c.normalizedOriginal);
    }
}

TEST(TextSimilarity, OneDifferenceInTheMiddleNeedsATableOfOneCell) {
    Counters counters;
    const auto result = compareCounting("abcXefg", "abcYefg", counters);
    EXPECT_DOUBLE_EQ(result.similarityScore, 1.0 - 1.0 / 7.0);
    // The common "abc" and "efg" are trimmed from both ends, which leaves X against Y: one table
    // is set up and it has a single cell.
    EXPECT_EQ(counters.setup, 1);
    EXPECT_EQ(counters.cells, 1);
}

TEST(TextSimilarity, TheCellBudgetAllowsTwoThousandSquaredAndNoMore) {
    const std::string a2000 = letters(2000, 'a');
    const std::string b2000 = letters(2000, 'n');
    // The texts share no letter, so nothing is trimmed and the table needs 2,000 x 2,000 =
    // 4,000,000 cells, which is still allowed.
    const auto computed = PDFTextSimilarity::compare(a2000, b2000);
    EXPECT_TRUE(computed.comparisonCompleted);
    EXPECT_DOUBLE_EQ(computed.similarityScore, 0.0);

    const std::string a2001 = letters(2001, 'a');
    // One more character makes 2,001 x 2,000 = 4,002,000 cells. The refusal still carries both
    // normalised texts and their difference in length, and its score of 0 must be read together
    // with comparisonCompleted.
    const auto refused = PDFTextSimilarity::compare(a2001, b2000);
    EXPECT_FALSE(refused.comparisonCompleted);
    EXPECT_EQ(refused.failureReason, PDFTextSimilarityFailure::workBudgetExceeded);
    EXPECT_EQ(refused.similarityScore, 0.0);
    EXPECT_EQ(refused.normalizedOriginal, a2001);
    EXPECT_EQ(refused.normalizedCandidate, b2000);
    EXPECT_EQ(refused.characterCountDifference, 1);

    // A long common prefix and suffix are trimmed away before the table.
    const std::string frame = letters(100'000, 'a');
    // The middles differ in their first and last letters, so trimming stops exactly at 2,000
    // against 2,000. The score still uses the full length of 100,000 + 2,000 + 100,000 characters,
    // of which 2,000 are replaced.
    const auto trimmed = PDFTextSimilarity::compare(frame + a2000 + frame, frame + b2000 + frame);
    EXPECT_TRUE(trimmed.comparisonCompleted);
    EXPECT_DOUBLE_EQ(trimmed.similarityScore, 1.0 - 2000.0 / 202'000.0);
}

TEST(TextSimilarity, TheByteCapAdmitsExactlyOneMebibyte) {
    const std::string atCap(1'048'576, 'x');
    EXPECT_TRUE(PDFTextSimilarity::compare(atCap, atCap).comparisonCompleted);

    const std::string overCap(1'048'577, 'x');
    // The default result with nothing but the reason set. Unlike a refusal by the cell budget, one
    // by the byte cap returns no normalised text, whichever side is too long.
    PDFTextSimilarityResult emptyFailure;
    emptyFailure.failureReason = PDFTextSimilarityFailure::workBudgetExceeded;
    EXPECT_EQ(PDFTextSimilarity::compare(overCap, "x"), emptyFailure);
    EXPECT_EQ(PDFTextSimilarity::compare("x", overCap), emptyFailure);
    // The cap counts bytes, not characters: 524,289 two-byte letters are over it.
    std::string twoByteLetters;
    // Each letter is two bytes in UTF-8, which makes 1,048,578 bytes, two over the cap, from about
    // half as many characters.
    for (int index = 0; index < 524'289; ++index) twoByteLetters += "\u00E9";
    EXPECT_EQ(PDFTextSimilarity::compare(twoByteLetters, "x"), emptyFailure);
}

TEST(TextSimilarity, IdenticalLongTextsScoreOneWithoutATable) {
    const std::string text = letters(1'000'000, 'a', 26);
    Counters counters;
    const auto result = compareCounting(text, text, counters);
    EXPECT_TRUE(result.comparisonCompleted);
    EXPECT_EQ(result.similarityScore, 1.0);
    EXPECT_EQ(counters.cells, 0);
    EXPECT_EQ(counters.setup, 0);
    // Checkpoints at characters 0, 1,024 and so on up to 976 x 1,024 = 999,424 make 977 for a
    // million characters.
    EXPECT_EQ(counters.equality, 977);  // every 1,024 characters
}

TEST(TextSimilarity, CancellationIsRaisedAtTheNextCheckpointAndCompareNeverRaises) {
    const std::string original = letters(2000, 'a');
    const std::string candidate = letters(2000, 'n');
    std::stop_source task;
    // Makes the stop source's token the current one for the rest of the test, so the comparisons
    // below see it without being handed it.
    const support::CancellationScope scope(task.get_token());
    int cellsAfterStop = 0;
    int cellCheckpoints = 0;
    // The third checkpoint asks for the stop. The test for an earlier stop comes first, so that
    // call is not counted itself, and a fourth call would show up in cellsAfterStop.
    const auto onCell = [&] {
        if (task.stop_requested()) ++cellsAfterStop;
        if (++cellCheckpoints == 3) task.request_stop();
    };
    EXPECT_THROW(PDFTextSimilarity::compareCheckingCancellation(original, candidate, {}, {}, {}, onCell),
                 support::CancellationError);
    EXPECT_EQ(cellCheckpoints, 3);
    EXPECT_EQ(cellsAfterStop, 0);

    // Cancelled before it starts: the first byte count raises.
    EXPECT_THROW(PDFTextSimilarity::compareCheckingCancellation("a", "b"), support::CancellationError);
    // The scope is still in place and its stop already requested, yet compare finishes a full
    // table of 2,000 by 2,000.
    EXPECT_TRUE(PDFTextSimilarity::compare(original, candidate).comparisonCompleted);
}

TEST(TextSimilarity, CodedFormsWriteTheFailureOnlyWhenPresent) {
    // One of two characters differs, hence the 0.5 in the JSON below. A completed result has no
    // failureReason key at all, not a null one.
    const auto completed = PDFTextSimilarity::compare("ab", "ac");
    const support::Json completedJson = completed.json();
    EXPECT_EQ(support::encodeJson(completedJson),
              R"({"normalizedOriginal":"ab","normalizedCandidate":"ac","similarityScore":0.5,)"
              R"("characterCountDifference":0,"comparisonCompleted":true})");
    EXPECT_EQ(PDFTextSimilarityResult::fromJson(completedJson), completed);

    const auto failed = PDFTextSimilarity::compare(letters(2001, 'a'), letters(2000, 'n'));
    const support::Json failedJson = failed.json();
    EXPECT_EQ(failedJson.at("failureReason"), "workBudgetExceeded");
    EXPECT_EQ(PDFTextSimilarityResult::fromJson(failedJson), failed);

    // Decoding is strict: an unknown reason is an error, and so is a score given as a string, even
    // one that reads as a number.
    support::Json unknown = failedJson;
    unknown["failureReason"] = "tooLong";
    EXPECT_THROW(PDFTextSimilarityResult::fromJson(unknown), support::DecodingError);
    support::Json wrongType = completedJson;
    wrongType["similarityScore"] = "0.5";
    EXPECT_THROW(PDFTextSimilarityResult::fromJson(wrongType), support::DecodingError);
}

}  // namespace
}  // namespace media_compression
