// The settings' lenient coded form and signature.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "media_compression/pdf_compression_settings.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace media_compression {
namespace {

using Json = support::Json;
using Mode = PDFCompressionMode;

TEST(PDFCompressionSettingsCoding, DecodingFallsBackFieldByField) {
    struct Case {
        const char* name;
        const char* coded;
        // The values stand in the order mode, keepSmaller, fileSuffix.
        PDFCompressionSettings expected;
    };
    // Each field falls back by itself when its value is missing or has the wrong type. The mode is
    // taken from a valid mode first, then from the profile, then automatic. The word extreme
    // differs between the two: as a profile it gives smallerFile, as a mode it gives extreme. Mode
    // names are case-sensitive. An empty suffix is a valid choice and is kept, while null gives
    // the default, and the unknown key x is ignored.
    const Case cases[] = {
        {"the empty record", "{}", {Mode::automatic, true, "_compressed"}},
        {"profile extreme is the strong mode", R"({"profile":"extreme"})", {Mode::smallerFile, true, "_compressed"}},
        {"profile scans", R"({"profile":"scans"})", {Mode::automatic, true, "_compressed"}},
        {"profile highQuality", R"({"profile":"highQuality"})", {Mode::maximumQuality, true, "_compressed"}},
        {"profile recommended", R"({"profile":"recommended"})", {Mode::automatic, true, "_compressed"}},
        {"a valid mode wins over the profile", R"({"mode":"extreme","profile":"highQuality"})",
         {Mode::extreme, true, "_compressed"}},
        {"Extreme, no profile", R"({"mode":"Extreme"})", {Mode::automatic, true, "_compressed"}},
        {"Extreme falls back to the profile", R"({"mode":"Extreme","profile":"highQuality"})",
         {Mode::maximumQuality, true, "_compressed"}},
        {"mode null, profile of another type", R"({"mode":null,"profile":7})", {Mode::automatic, true, "_compressed"}},
        {"keepSmaller as the text false", R"({"keepSmaller":"false"})", {Mode::automatic, true, "_compressed"}},
        {"keepSmaller false", R"({"keepSmaller":false})", {Mode::automatic, false, "_compressed"}},
        {"keepSmaller 0 is no Boolean", R"({"keepSmaller":0})", {Mode::automatic, true, "_compressed"}},
        {"fileSuffix null", R"({"fileSuffix":null})", {Mode::automatic, true, "_compressed"}},
        {"fileSuffix empty", R"({"fileSuffix":""})", {Mode::automatic, true, ""}},
        {"everything given", R"({"mode":"maximumQuality","keepSmaller":false,"fileSuffix":"_klein","x":1})",
         {Mode::maximumQuality, false, "_klein"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodePDFCompressionSettings(support::decodeJson(c.coded)), c.expected);
    }
    // Leniency ends at the outermost value: all of these are valid JSON but no object, so there
    // are no fields to fall back on. Even the empty array is refused, while the empty object gives
    // the defaults.
    for (const char* notARecord : {"[]", "[1]", "12", "\"mode\"", "null", "true"})
        EXPECT_THROW(decodePDFCompressionSettings(support::decodeJson(notARecord)), support::Error) << notARecord;
}

TEST(PDFCompressionSettingsCoding, EncodesThreeKeysInOrderAndRoundTrips) {
    // Going through the list of all cases brings a newly listed mode into this test without a
    // change here.
    for (Mode mode : kPDFCompressionModeAllCases) {
        for (bool keepSmaller : {true, false}) {
            const PDFCompressionSettings settings{mode, keepSmaller, "_x"};
            const Json coded = encodePDFCompressionSettings(settings);
            // Comparing the text, not the parsed value, is what fixes the order of the keys. For
            // automatic and true it is {"mode":"automatic","keepSmaller":true,"fileSuffix":"_x"}.
            EXPECT_EQ(support::encodeJson(coded), std::string(R"({"mode":")") + std::string(rawValue(mode)) +
                                                      R"(","keepSmaller":)" + (keepSmaller ? "true" : "false") +
                                                      R"(,"fileSuffix":"_x"})");
            // The profile is understood when decoding but not written back.
            EXPECT_FALSE(coded.contains("profile"));
            // The round trip goes through the text, so it covers the JSON writer and reader as
            // well.
            EXPECT_EQ(decodePDFCompressionSettings(support::decodeJson(support::encodeJson(coded))), settings);
        }
    }
}

TEST(PDFCompressionSettingsCoding, SignatureIsModeAndKeepSmallerOnly) {
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments. This line and the next differ in the suffix alone and must give the same
    // signature.
    EXPECT_EQ((PDFCompressionSettings{Mode::maximumQuality, true, "_a"}.signature()), "maximumQuality|true");
    EXPECT_EQ((PDFCompressionSettings{Mode::maximumQuality, true, "_b"}.signature()), "maximumQuality|true");
    EXPECT_EQ((PDFCompressionSettings{Mode::automatic, false, "_compressed"}.signature()), "automatic|false");
    // An empty suffix leaves no trace either, not even a trailing bar.
    EXPECT_EQ((PDFCompressionSettings{Mode::smallerFile, false, ""}.signature()), "smallerFile|false");
}

}  // namespace
}  // namespace media_compression
