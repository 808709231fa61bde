// The acceptance rule of page validation: thresholds by mode and page class,
// the lower edge threshold for documents of scans, and the checks of the
// text comparison and the scores.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_validation_policy.hpp"
#include "support/json.hpp"

namespace media_compression {
namespace {

using Class = PDFPageClassification;
using Mode = PDFCompressionMode;

// Sets just the index and class of each page and leaves the rest at its defaults, which is enough
// for a rule that looks at page classes. An empty list gives an analysis with zero pages.
PDFCompressionAnalysis analysisOf(const std::vector<Class>& classes) {
    std::vector<PDFPageAnalysis> pages;
    for (std::size_t index = 0; index < classes.size(); ++index) {
        PDFPageAnalysis page;
        page.pageIndex = static_cast<std::int64_t>(index);
        page.classification = classes[index];
        pages.push_back(page);
    }
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, static_cast<std::int64_t>(classes.size()),
                                  std::move(pages), false, false, false, PDFPreservationDecision::compressible(),
                                  std::nullopt, std::nullopt);
}

// Comparing a text with itself meets every text threshold, so a test that uses this result sees
// the visual scores alone decide.
PDFTextSimilarityResult identicalTexts(const char* text) { return PDFTextSimilarity::compare(text, text); }

TEST(ValidationPolicy, ThresholdsOfEveryModeClassAndParity) {
    struct Row {
        Mode mode;
        double text, luminance, color, parityEdge;
    };
    // There is no column for the edge threshold without parity, because it equals the color
    // threshold in every mode. The parity column holds the lowered value.
    const Row rows[] = {
        {Mode::automatic, 0.999, 0.985, 0.97, 0.52},
        {Mode::smallerFile, 0.995, 0.97, 0.94, 0.47},
        {Mode::maximumQuality, 0.9999, 0.995, 0.985, 0.70},
        {Mode::extreme, 0.995, 0.97, 0.94, 0.45},
    };
    for (const auto& row : rows)
        for (const Class pageClass : kPDFPageClassificationAllCases)
            for (const bool parity : {false, true}) {
                SCOPED_TRACE(::testing::Message() << rawValue(row.mode) << " " << rawValue(pageClass) << " " << parity);
                // Parity lowers the edge threshold of scan and hybrid pages but not of digital
                // ones. In automatic mode a scan page needs 0.52 with parity and 0.97 without,
                // while a digital page needs 0.97 either way.
                const double edge = parity && pageClass != Class::digital ? row.parityEdge : row.color;
                EXPECT_EQ(PDFCompressionValidationPolicy::thresholds(row.mode, pageClass, parity),
                          (PDFCompressionValidationThresholds{row.text, row.luminance, edge, row.color}));
            }
    // Both values are pinned, so a change of the policy's version or calibration basis fails here
    // until the test is changed along with it.
    EXPECT_EQ(PDFCompressionValidationPolicy::version, 23);
    EXPECT_EQ(rawValue(PDFCompressionValidationPolicy::calibrationBasis), "mixedByPageClassification");
}

TEST(ValidationPolicy, ScanReferenceParityNeedsPagesAndNoDigitalOne) {
    // A single digital page withdraws parity from the whole document, even next to scans. The
    // empty list shows that the absence of digital pages is not enough: at least one page must
    // exist.
    const std::pair<std::vector<Class>, bool> cases[] = {
        {{Class::scan}, true},
        {{Class::scan, Class::hybrid, Class::scan}, true},
        {{Class::hybrid}, true},
        {{Class::scan, Class::digital}, false},
        {{Class::digital}, false},
        {{}, false},
    };
    for (const auto& [classes, parity] : cases)
        EXPECT_EQ(PDFCompressionValidationPolicy::allowsScanReferenceParity(analysisOf(classes)), parity)
            << classes.size() << " pages";
}

TEST(ValidationPolicy, AcceptanceByTextAndScores) {
    const auto text = identicalTexts("Rechnung 2024");
    // The scores stand in the order luminance, edge, color. Only the edge score is low here, and
    // it sits exactly on the parity threshold of automatic mode, so the page class and the parity
    // flag decide the results below.
    const PDFVisualSimilarityResult lowEdge{1, 0.52, 1};
    // In automatic mode a scan page with edge 0.52 passes only under parity;
    // a digital page never gets the lower threshold.
    EXPECT_TRUE(PDFCompressionValidationPolicy::accepts(text, lowEdge, Mode::automatic, Class::scan, true));
    EXPECT_FALSE(PDFCompressionValidationPolicy::accepts(text, lowEdge, Mode::automatic, Class::scan, false));
    EXPECT_TRUE(PDFCompressionValidationPolicy::accepts(text, lowEdge, Mode::automatic, Class::hybrid, true));
    EXPECT_FALSE(PDFCompressionValidationPolicy::accepts(text, lowEdge, Mode::automatic, Class::digital, true));
    // 0.5199 lies just under the parity threshold of 0.52, which shows that parity lowers the edge
    // limit but does not remove it.
    EXPECT_FALSE(PDFCompressionValidationPolicy::accepts(text, {1, 0.5199, 1}, Mode::automatic, Class::scan, true));

    // Each score exactly at its threshold passes; NaN, infinity and values
    // outside [0, 1] fail, whatever the threshold.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Calls the overload that takes the text similarity as a plain number, so the text threshold
    // can be probed with exact values. A digital page without parity has the limits 0.999, 0.985,
    // 0.97 and 0.97.
    const auto acceptsScores = [](double t, double l, double e, double c) {
        return PDFCompressionValidationPolicy::accepts(t, {l, e, c}, Mode::automatic, Class::digital, false);
    };
    EXPECT_TRUE(acceptsScores(0.999, 0.985, 0.97, 0.97));
    // Each of these four calls lowers one score by 0.0001 and keeps the others on their limits, so
    // a threshold that is ignored or swapped with another shows up in its own line.
    EXPECT_FALSE(acceptsScores(0.9989, 0.985, 0.97, 0.97));
    EXPECT_FALSE(acceptsScores(0.999, 0.9849, 0.97, 0.97));
    EXPECT_FALSE(acceptsScores(0.999, 0.985, 0.9699, 0.97));
    EXPECT_FALSE(acceptsScores(0.999, 0.985, 0.97, 0.9699));
    // Infinity and 1.1 would pass a plain "at least the threshold" test, so they prove that an
    // upper bound is checked too. Each bad value is tried in each position while the other three
    // scores are perfect.
    for (const double bad : {nan, inf, -inf, -0.1, 1.1}) {
        EXPECT_FALSE(acceptsScores(bad, 1, 1, 1)) << bad;
        EXPECT_FALSE(acceptsScores(1, bad, 1, 1)) << bad;
        EXPECT_FALSE(acceptsScores(1, 1, bad, 1)) << bad;
        EXPECT_FALSE(acceptsScores(1, 1, 1, bad)) << bad;
    }
    // The overload that takes a text comparison must refuse NaN as well, even in extreme mode with
    // parity.
    EXPECT_FALSE(PDFCompressionValidationPolicy::accepts(text, {nan, 1, 1}, Mode::extreme, Class::scan, true));

    // Texts: any difference the normalisation keeps rejects, however high
    // the similarity; two empty texts leave the decision to the scores.
    std::string long1(5000, 'a');
    std::string long2 = long1;
    long2[2500] = 'b';
    // One changed character in 5000 leaves a similarity above 0.9995, well over the 0.995 that
    // smallerFile asks for. The refusal below must therefore come from the difference itself and
    // not from the score, and the assertion guards that premise.
    const auto nearlySame = PDFTextSimilarity::compare(long1, long2);
    ASSERT_GT(nearlySame.similarityScore, 0.9995);
    EXPECT_FALSE(PDFCompressionValidationPolicy::accepts(nearlySame, {1, 1, 1}, Mode::smallerFile, Class::digital, false));
    // Outer spaces, a no-break space in place of a space, and the ligature U+FB01 in place of "fi"
    // all vanish in normalisation, so these two texts count as equal even in the strictest mode.
    EXPECT_TRUE(PDFCompressionValidationPolicy::accepts(PDFTextSimilarity::compare(" fi\u00A0b ", "\uFB01 b"), {1, 1, 1},
                                                        Mode::maximumQuality, Class::digital, false));
    // Whitespace alone normalises to nothing, so this counts as a pair of empty texts. With
    // perfect scores it passes; a luminance of 0.99 fails against the 0.995 of maximumQuality.
    const auto empty = PDFTextSimilarity::compare("", " \n");
    EXPECT_TRUE(PDFCompressionValidationPolicy::accepts(empty, {1, 1, 1}, Mode::maximumQuality, Class::digital, false));
    EXPECT_FALSE(PDFCompressionValidationPolicy::accepts(empty, {0.99, 1, 1}, Mode::maximumQuality, Class::digital, false));
    auto incomplete = identicalTexts("a");
    // The texts are equal and the scores perfect, so the cleared flag is the sole reason for the
    // refusal: an unfinished comparison proves nothing.
    incomplete.comparisonCompleted = false;
    EXPECT_FALSE(PDFCompressionValidationPolicy::accepts(incomplete, {1, 1, 1}, Mode::extreme, Class::scan, true));
}

TEST(ValidationPolicy, ThresholdsAreCodedUnderTheirFieldNames) {
    const auto thresholds = PDFCompressionValidationPolicy::thresholds(Mode::maximumQuality, Class::scan, true);
    const support::Json json = thresholds.json();
    // The whole string is compared, so key names, key order and number format are all fixed. The
    // edge limit 0.70 is written as 0.7.
    EXPECT_EQ(support::encodeJson(json), R"({"minimumTextSimilarity":0.9999,"minimumLuminanceScore":0.995,)"
                                         R"("minimumEdgeScore":0.7,"minimumColorScore":0.985})");
    EXPECT_EQ(PDFCompressionValidationThresholds::fromJson(json), thresholds);
    support::Json whole = json;
    // A JSON integer must be accepted where a fraction is expected, since a limit of 1.0 may be
    // written as 1.
    whole["minimumEdgeScore"] = 1;
    EXPECT_EQ(PDFCompressionValidationThresholds::fromJson(whole).minimumEdgeScore, 1.0);
    support::Json missing = json;
    // An absent key throws instead of taking a default, so a threshold cannot silently become
    // zero.
    missing.erase("minimumColorScore");
    EXPECT_THROW(PDFCompressionValidationThresholds::fromJson(missing), support::DecodingError);
    EXPECT_EQ(pdfCompressionCalibrationBasisFromRawValue("userApprovedCorpus"),
              PDFCompressionCalibrationBasis::userApprovedCorpus);
    // An unknown raw value yields an empty result and does not fall back to one of the known
    // bases.
    EXPECT_FALSE(pdfCompressionCalibrationBasisFromRawValue("synthetic"));
}

}  // namespace
}  // namespace media_compression
