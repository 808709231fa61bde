// The image re-encoder's settings, output formats and German messages.
#include <gtest/gtest.h>

#include <string>

#include "media_compression/compression_settings.hpp"
#include "media_compression/image_output_format.hpp"
#include "media_compression/image_processor_error.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace media_compression {
namespace {

// Compares whole settings rather than single fields, so a value that falls back or clamps must
// also leave its neighbours alone.
TEST(CompressionSettingsCoding, DecodingFallsBackFieldByFieldAndClamps) {
    struct Case {
        const char* coded;
        CompressionSettings expected;
    };
    // Numbers that can be read are clamped to 1..100: quality 0 and -7 become 1, 101 becomes 100,
    // and a scale of 150 becomes 100. A value that is absent, of the wrong type or unknown takes
    // the field's default instead. The two paths differ for 1e30, which yields the default 80 and
    // not the clamped 100. 12.0 counts as the integer 12, while 12.5 is neither rounded nor cut
    // and gives the default scale 100. Format names are case-sensitive, so "PNG" ends as jpeg.
    const Case cases[] = {
        {"{}", {OutputFormat::jpeg, 80, 100, "_compressed"}},
        {R"({"quality":0,"scalePercent":150})", {OutputFormat::jpeg, 1, 100, "_compressed"}},
        {R"({"quality":-7,"scalePercent":0})", {OutputFormat::jpeg, 1, 1, "_compressed"}},
        {R"({"quality":101,"scalePercent":-3})", {OutputFormat::jpeg, 100, 1, "_compressed"}},
        {R"({"format":"png","quality":55,"scalePercent":40,"fileSuffix":"_klein"})",
         {OutputFormat::png, 55, 40, "_klein"}},
        {R"({"format":"original"})", {OutputFormat::original, 80, 100, "_compressed"}},
        {R"({"format":"gif","quality":"hoch","scalePercent":null,"fileSuffix":7})",
         {OutputFormat::jpeg, 80, 100, "_compressed"}},
        {R"({"format":"PNG","quality":true})", {OutputFormat::jpeg, 80, 100, "_compressed"}},
        {R"({"quality":12.0,"scalePercent":12.5})", {OutputFormat::jpeg, 12, 100, "_compressed"}},
        {R"({"quality":1e30})", {OutputFormat::jpeg, 80, 100, "_compressed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coded);
        EXPECT_EQ(decodeCompressionSettings(support::decodeJson(c.coded)), c.expected);
    }
    // Falling back stops at the outermost value: anything that is valid JSON but no object throws
    // instead of yielding a full set of defaults.
    for (const char* notARecord : {"[]", "5", "\"jpeg\"", "null"}) {
        SCOPED_TRACE(notARecord);
        EXPECT_THROW(decodeCompressionSettings(support::decodeJson(notARecord)), support::DecodingError);
    }
}

TEST(CompressionSettingsCoding, CodedFormAndSignature) {
    const CompressionSettings settings{OutputFormat::webp, 35, 60, "_k"};
    // The comparison is on text, so the order of the keys and the absence of spaces are part of
    // what is fixed here, not just the values.
    EXPECT_EQ(support::encodeJson(encodeCompressionSettings(settings)),
              R"({"format":"webp","quality":35,"scalePercent":60,"fileSuffix":"_k"})");
    EXPECT_EQ(decodeCompressionSettings(encodeCompressionSettings(settings)), settings);
    EXPECT_EQ(CompressionSettings{}.signature(), "jpeg|80|100");
    EXPECT_EQ(settings.signature(), "webp|35|60");
    // Settings built directly keep what they were given; the suffix is no
    // part of the signature.
    EXPECT_EQ((CompressionSettings{OutputFormat::original, 0, 150, "_x"}.signature()), "original|0|150");
    // Equality does see the suffix, unlike the signature: these two settings differ in nothing
    // else and must still be unequal.
    EXPECT_NE((CompressionSettings{OutputFormat::png, 5, 100, "_a"}), (CompressionSettings{OutputFormat::png, 5, 100, "_b"}));
}

// The rows follow the order of kOutputFormatAllCases, since both are walked with one index; a new
// format needs its row at the same position.
TEST(OutputFormatTable, RawValuesTitlesAndExtensions) {
    struct Row {
        OutputFormat format;
        const char* raw;
        const char* title;
        const char* extension;
    };
    const Row rows[] = {
        {OutputFormat::original, "original", "Original", "img"}, {OutputFormat::jpeg, "jpeg", "JPEG", "jpg"},
        {OutputFormat::png, "png", "PNG", "png"},                {OutputFormat::webp, "webp", "WebP", "webp"},
        {OutputFormat::avif, "avif", "AVIF", "avif"},
    };
    // An assertion that ends the test, because the loop below uses the row index on both tables
    // and would run past the shorter one if their sizes differed.
    ASSERT_EQ(kOutputFormatAllCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(kOutputFormatAllCases[i], rows[i].format);
        EXPECT_EQ(rawValue(rows[i].format), rows[i].raw);
        EXPECT_EQ(title(rows[i].format), rows[i].title);
        EXPECT_EQ(fileExtension(rows[i].format), rows[i].extension);
        // Closes the circle: the raw value must lead back to the format it came from.
        EXPECT_EQ(outputFormatFromRawValue(rows[i].raw), rows[i].format);
    }
    EXPECT_EQ(outputFormatFromRawValue("JPEG"), std::nullopt);
}

TEST(ImageProcessorErrorTexts, EveryMessageByteForByte) {
    struct Row {
        ImageProcessorError error;
        ImageProcessorError::Case errorCase;
        const char* message;
    };
    // The position of a row is also the numeric code expected of its error, so rows cannot be
    // sorted or inserted freely. The umlaut is spelled as its two UTF-8 bytes, which keeps the
    // expected text independent of the source file's encoding; the letter t after it is no hex
    // digit and so ends the escape.
    const Row rows[] = {
        {ImageProcessorError::unsupportedOutputFormat("WebP"), ImageProcessorError::Case::unsupportedOutputFormat,
         "Ausgabeformat nicht unterst\xC3\xBCtzt: WebP"},
        {ImageProcessorError::failedToReadImage(), ImageProcessorError::Case::failedToReadImage,
         "Bild konnte nicht gelesen werden."},
        {ImageProcessorError::failedToDecodeImage(), ImageProcessorError::Case::failedToDecodeImage,
         "Bild konnte nicht dekodiert werden."},
        {ImageProcessorError::failedToCreateDestination(), ImageProcessorError::Case::failedToCreateDestination,
         "Ausgabebild konnte nicht erstellt werden."},
        {ImageProcessorError::failedToFinalize(), ImageProcessorError::Case::failedToFinalize,
         "Ausgabebild konnte nicht finalisiert werden."},
        {ImageProcessorError::failedToCreateContext(), ImageProcessorError::Case::failedToCreateContext,
         "Bildverarbeitungskontext konnte nicht erstellt werden."},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].message);
        EXPECT_EQ(rows[i].error.description(), rows[i].message);
        EXPECT_STREQ(rows[i].error.what(), rows[i].message);
        EXPECT_EQ(rows[i].error.errorCase(), rows[i].errorCase);
        // Ties the code to the row index under the shared domain: the first row must answer to
        // code 0, the last of the six to code 5.
        EXPECT_TRUE(rows[i].error.is(kImageProcessorErrorDomain, static_cast<int>(i)));
    }
    // The error keeps the bare format name it was given, apart from the sentence built around it.
    EXPECT_EQ(ImageProcessorError::unsupportedOutputFormat("AVIF").text(), "AVIF");
}

}  // namespace
}  // namespace media_compression
