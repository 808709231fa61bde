// The records the filing engine reads from the compression engine.
#include <gtest/gtest.h>

#include <unordered_set>

#include "media_compression/compressed_pdf.hpp"

using namespace media_compression;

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
    for (PDFCompressionMode mode : kPDFCompressionModeAllCases)
        EXPECT_EQ(pdfCompressionModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(kPDFCompressionModePickerOrder.front(), PDFCompressionMode::maximumQuality);
    EXPECT_EQ(kPDFCompressionModePickerOrder.back(), PDFCompressionMode::extreme);
}

TEST(PDFCompressionContentRevision, EveryFieldTakesPartInEqualityAndHash) {
    const PDFCompressionContentRevision base{1000, 1'700'000'000'123'456'789, 64768, 42,
                                             std::string(64, 'a')};
    std::vector<PDFCompressionContentRevision> variants(5, base);
    variants[0].size += 1;
    variants[1].modificationNanoseconds += 1;
    variants[2].device += 1;
    variants[3].inode += 1;
    variants[4].contentDigest.back() = 'b';
    std::unordered_set<PDFCompressionContentRevision> set{base};
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        set.insert(variant);
    }
    EXPECT_EQ(set.size(), 6u);
    EXPECT_EQ(set.count(PDFCompressionContentRevision(base)), 1u);
}
