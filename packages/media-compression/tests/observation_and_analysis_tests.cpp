// Candidate observations' coded form and the analysis model.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate_observation.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace media_compression {
namespace {

using Observation = PDFCompressionCandidateObservation;

// Pins the JSON form of a candidate observation, then the date check and the value comparison of
// the analysis model. The observation tests go both ways: encoding is compared as exact text, so
// key order and number format count, and decoding is tried on records with one deviation each. A
// refused record must raise support::Error, while a refused date gives an empty optional. The last
// test builds an analysis by hand and changes single parts of it to show that equality notices
// them.
TEST(PDFCompressionCandidateObservation, CodedFormLeavesOutAnAbsentSize) {
    Observation observation{"gs-150", "gs|150", "Ghostscript 150 dpi", Observation::Stage::generation,
                            Observation::Outcome::empty, std::nullopt, 1.5};
    const std::string coded = support::encodeJson(encodeObservation(observation));
    EXPECT_EQ(coded, R"({"candidateID":"gs-150","strategySignature":"gs|150","strategyName":"Ghostscript 150 dpi",)"
                     R"("stage":"generation","outcome":"empty","seconds":1.5})");
    EXPECT_EQ(decodeObservation(support::decodeJson(coded)), observation);

    observation.stage = Observation::Stage::fullValidation;
    observation.outcome = Observation::Outcome::accepted;
    observation.outputBytes = 123'456;
    // A whole number of seconds is written as 2, not 2.0, which the text compared below depends
    // on.
    observation.seconds = 2;
    const std::string withSize = support::encodeJson(encodeObservation(observation));
    // Looks only at the tail, closing brace included: the size belongs between outcome and
    // seconds, and nothing may follow seconds.
    EXPECT_NE(withSize.find(R"("outcome":"accepted","outputBytes":123456,"seconds":2})"), std::string::npos)
        << withSize;
    EXPECT_EQ(decodeObservation(support::decodeJson(withSize)), observation);
}

TEST(PDFCompressionCandidateObservation, DecodingIsStrict) {
    // The three text fields are valid here, so a refused record built on this head fails because
    // of what follows it.
    const std::string head = R"({"candidateID":"a","strategySignature":"b","strategyName":"c",)";
    // outputBytes is compared only for records that decode; refused cases carry an empty value as
    // a filler.
    struct Case {
        const char* name;
        std::string coded;
        bool decodes;
        std::optional<std::int64_t> outputBytes;
    };
    const Case cases[] = {
        {"outputBytes null", head + R"("stage":"screen","outcome":"rejected","outputBytes":null,"seconds":0.25})", true,
         std::nullopt},
        {"unknown keys ignored", head + R"("stage":"screen","outcome":"failed","seconds":1,"x":[1]})", true,
         std::nullopt},
        {"integral outputBytes", head + R"("stage":"screen","outcome":"accepted","outputBytes":12,"seconds":1})", true,
         12},
        {"no seconds", head + R"("stage":"screen","outcome":"accepted"})", false, std::nullopt},
        {"seconds as text", head + R"("stage":"screen","outcome":"accepted","seconds":"1"})", false, std::nullopt},
        {"stage in other letter case", head + R"("stage":"fullvalidation","outcome":"accepted","seconds":1})", false,
         std::nullopt},
        {"unknown outcome", head + R"("stage":"screen","outcome":"skipped","seconds":1})", false, std::nullopt},
        {"outputBytes 1.5", head + R"("stage":"screen","outcome":"accepted","outputBytes":1.5,"seconds":1})", false,
         std::nullopt},
        {"outputBytes as text", head + R"("stage":"screen","outcome":"accepted","outputBytes":"12","seconds":1})",
         false, std::nullopt},
        {"no candidateID", R"({"strategySignature":"b","strategyName":"c","stage":"screen","outcome":"empty","seconds":1})",
         false, std::nullopt},
        {"not a record", "[]", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands outside EXPECT_THROW on purpose: the texts are all valid JSON, so the error has
        // to come from decodeObservation and not from the parser.
        const auto json = support::decodeJson(c.coded);
        if (!c.decodes) {
            EXPECT_THROW(decodeObservation(json), support::Error);
            continue;
        }
        // An explicit null and a missing key both end as an empty optional, so a reader cannot
        // tell them apart.
        EXPECT_EQ(decodeObservation(json).outputBytes, c.outputBytes);
    }
}

TEST(PDFCompressionAnalysis, ValidatedPDFDateAcceptsOnlyPlainDates) {
    // After "D:" the cases accept 4 to 30 characters: "D:2024" passes, "D:202" is too short and 31
    // digits are too many. The calendar is not checked, as thirty ones pass. Spaces, parentheses,
    // backslashes, percent signs and non-ASCII bytes are refused; a ")" as in "D:2024) /Foo (x"
    // would end a PDF literal string and let the rest be read as another key.
    const std::pair<std::string, bool> cases[] = {
        {"D:20240131235959+01'00'", true},
        {"D:2024", true},
        {"D:" + std::string(30, '1'), true},
        {"D:20240131Z", true},
        {"D:2024-01:3", true},
        {"D:202", false},
        {"D:" + std::string(31, '1'), false},
        {"D:2024 0131", false},
        {"D:2024(0131", false},
        {"D:2024\\0131", false},
        {"D:2024\xC3\xA4", false},
        {"20240131", false},
        {"d:20240131", false},
        {"D:2024) /Foo (x", false},
        {"D:20240101\\)", false},
        {"D:2024%", false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) {
        const auto result = PDFCompressionAnalysis::validatedPDFDate(text);
        EXPECT_EQ(result.has_value(), accepted) << text;
        if (accepted) {
            // An accepted date comes back unchanged, with no trimming or rewriting.
            EXPECT_EQ(*result, text);
        }
    }
    // An absent date gives an absent result, so callers may pass an optional on without testing it
    // first.
    EXPECT_FALSE(PDFCompressionAnalysis::validatedPDFDate(std::nullopt));
}

TEST(PDFCompressionAnalysis, FreshAnalysisAndPreservationDecisions) {
    const PDFCompressionAnalysis analysis(PDFCompressionAnalysis::currentRevision, 0, {}, false, false, false,
                                          PDFPreservationDecision::compressible(), std::nullopt, std::nullopt);
    // Written as a literal, so raising currentRevision fails here until this number is changed
    // too.
    EXPECT_EQ(analysis.revision, 6);
    EXPECT_FALSE(analysis.requiresInfoNormalization);
    EXPECT_TRUE(analysis.jpegEvidence.empty());

    const auto unsafe = PDFPreservationDecision::keepOriginal(PDFPreservationReason::analysisUnsafe);
    const auto isProtected = PDFPreservationDecision::keepOriginal(PDFPreservationReason::protectedDocument);
    const auto compressible = PDFPreservationDecision::compressible();
    // Two decisions to keep the original differ when their reasons differ, and equal reasons give
    // equal decisions even when built separately.
    EXPECT_NE(unsafe, isProtected);
    EXPECT_NE(unsafe, compressible);
    EXPECT_NE(isProtected, compressible);
    EXPECT_EQ(unsafe, PDFPreservationDecision::keepOriginal(PDFPreservationReason::analysisUnsafe));

    PDFCompressionAnalysis changed = analysis;
    // One added entry is enough to make the copy unequal; the original is const and stays as it
    // was.
    changed.jpegEvidence["12 0"] = PDFJPEGImageEvidence::lossless();
    EXPECT_NE(changed, analysis);
    PDFJPEGHeader header;
    header.width = 10;
    // The headers are the same, so the difference comes from the second argument alone: 150
    // against 151.
    EXPECT_NE(PDFJPEGImageEvidence::jpeg(header, 150), PDFJPEGImageEvidence::jpeg(header, 151));
    EXPECT_NE(PDFJPEGImageEvidence::jpeg(header, 150), PDFJPEGImageEvidence::lossless());
}

}  // namespace
}  // namespace media_compression
