// The records the filing engine reads from the compression engine.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "media_compression/compressed_pdf.hpp"

using namespace media_compression;

// Parsing is exact: another letter case, a trailing space or an empty text gives no mode rather
// than a default.
TEST(PDFCompressionMode, RawValuesMatchExactly) {
    struct Case {
        const char* text;
        std::optional<PDFCompressionMode> mode;
    } cases[] = {
        {"automatic", PDFCompressionMode::automatic},
        {"smallerFile", PDFCompressionMode::smallerFile},
        {"maximumQuality", PDFCompressionMode::maximumQuality},
        {"extreme", PDFCompressionMode::extreme},
        {"Automatic", std::nullopt},
        {"", std::nullopt},
        {"extreme ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pdfCompressionModeFromRawValue(c.text), c.mode) << c.text;
    // Runs over the list of all cases, so a mode added there is checked for its round trip even
    // without a row in the table.
    for (PDFCompressionMode mode : kPDFCompressionModeAllCases)
        EXPECT_EQ(pdfCompressionModeFromRawValue(rawValue(mode)), mode);
    // Only the two ends of the picker's order are fixed here; the modes between them may change
    // places.
    EXPECT_EQ(kPDFCompressionModePickerOrder.front(), PDFCompressionMode::maximumQuality);
    EXPECT_EQ(kPDFCompressionModePickerOrder.back(), PDFCompressionMode::extreme);
}

TEST(PDFCompressionContentRevision, EveryFieldTakesPartInEqualityAndHash) {
    const PDFCompressionContentRevision base{1000, 1'700'000'000'123'456'789, 64768, 42,
                                             std::string(64, 'a')};
    // One copy per field, each differing from the base in that field alone. A new field needs
    // another variant and a higher count below.
    std::vector<PDFCompressionContentRevision> variants(5, base);
    variants[0].size += 1;
    variants[1].modificationNanoseconds += 1;
    variants[2].device += 1;
    variants[3].inode += 1;
    // Only the last character differs, so comparing just the start of the digest would be caught.
    variants[4].contentDigest.back() = 'b';
    std::unordered_set<PDFCompressionContentRevision> set{base};
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        set.insert(variant);
    }
    // The base and five variants. A smaller number would mean that two different revisions were
    // taken for equal.
    EXPECT_EQ(set.size(), 6u);
    // A separate but equal value must be found, which needs equal values to have equal hashes.
    EXPECT_EQ(set.count(PDFCompressionContentRevision(base)), 1u);
}

// Raw values in declaration order, as the coded forms and diagnostics
// print them; every other text, letter case included, is no value.
#include "media_compression/pdf_candidate_rejection.hpp"
#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate_tool.hpp"
#include "media_compression/pdf_compression_profile.hpp"

// Checks both directions by position, so the expected texts must stand in the order of the
// all-cases array. N comes from that array: a case added without its text fails at the size check,
// before expected is indexed.
template <typename Enum, std::size_t N, typename Parse>
void expectRawValues(const std::array<Enum, N>& allCases, const std::vector<std::string>& expected, Parse parse) {
    ASSERT_EQ(N, expected.size());
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(rawValue(allCases[i]), expected[i]) << i;
        EXPECT_EQ(parse(expected[i]), allCases[i]) << expected[i];
        std::string capitalised = expected[i];
        // toupper is undefined for negative values, hence the cast to unsigned char. The text must
        // not be empty.
        capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
        // A text that already starts with a capital would stay the same and parse rightly, so it
        // is left out.
        if (capitalised != expected[i]) {
            EXPECT_FALSE(parse(capitalised)) << capitalised;
        }
    }
    EXPECT_FALSE(parse(""));
}

TEST(RawValues, RejectionsToolsPageClassesPreservationReasonsAndProfiles) {
    expectRawValues(kPDFCandidateRejectionAllCases,
                    {"invalidPDF", "pageCount", "mediaBox", "cropBox", "rotation", "userUnit", "links",
                     "annotations", "outlines", "taggedStructure", "catalogSemantics", "pageSemantics",
                     "namedDestinations", "blankPage", "sampledText", "sampledVisual", "fullText", "fullVisual",
                     "imageStreams", "workBudget"},
                    pdfCandidateRejectionFromRawValue);
    // Names the enumerator itself, which the lists don't: they tie texts to positions only.
    EXPECT_EQ(pdfCandidateRejectionFromRawValue("catalogSemantics"), PDFCandidateRejection::catalogSemantics);
    EXPECT_FALSE(pdfCandidateRejectionFromRawValue("CatalogSemantics"));
    expectRawValues(kPDFCompressionCandidateToolAllCases, {"ghostscript", "mupdf", "native"},
                    pdfCompressionCandidateToolFromRawValue);
    expectRawValues(kPDFPageClassificationAllCases, {"digital", "scan", "hybrid"}, pdfPageClassificationFromRawValue);
    // As with the other lists, a new case needs its text at the same position here.
    expectRawValues(kPDFPreservationReasonAllCases,
                    {"digitalSignature", "embeddedFiles", "interactiveFormOrScript",
                     "unverifiedAccessibilityStructure", "unverifiedNavigation", "analysisUnsafe",
                     "protectedDocument"},
                    pdfPreservationReasonFromRawValue);
    expectRawValues(kPDFCompressionProfileAllCases, {"recommended", "highQuality", "extreme", "scans"},
                    pdfCompressionProfileFromRawValue);
}
