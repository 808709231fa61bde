// decodeJson builds the same values as the JSON library's own parser, but
// never copies a member already placed: deep values and wide objects from
// outside decode without recursion and in linear time.
#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"

using namespace support;

// The encoded text is compared besides the value, so a difference that equality passes over still
// shows. 18446744073709551615 is the largest unsigned 64-bit number and does not fit a signed one.
TEST(JsonDecoding, BuildsWhatTheLibraryBuilds) {
    const char* texts[] = {
        "5", "-7", "18446744073709551615", "2.5", "\"x\"", "null", "true", "[]", "{}",
        R"({"b":1,"a":[1,2.5,"s",null,false,{"c":{}}],"z":{"y":[[]]}})",
        R"([{"k":"v"},{"k":"w","l":[{"m":1}]}])",
        R"({"emoji":"\ud83d\ude00","esc":"a\"b\\c\n"})",
    };
    for (const char* text : texts) {
        const Json decoded = decodeJson(text);
        EXPECT_EQ(decoded, Json::parse(text)) << text;
        EXPECT_EQ(encodeJson(decoded), encodeJson(Json::parse(text))) << text;
    }
}

TEST(JsonDecoding, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
    // A few members are searched in place, many through an index: both ways.
    std::string wide = R"({"a":1,"b":2)";
    // Starts with the final values of "a" and "b", since the repeats at the end of `wide` replace
    // them where they first stood.
    std::string wideExpected = R"({"a":3,"b":5)";
    for (int i = 0; i < 40; ++i) {
        wide += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
        // The later "k7":70 lands between "k6" and "k8", not at the end; only the new key "z" is
        // appended.
        wideExpected += ",\"k" + std::to_string(i) + "\":" + std::to_string(i == 7 ? 70 : i);
    }
    wide += R"(,"a":3,"k7":70,"b":5,"z":0})";
    wideExpected += R"(,"z":0})";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {R"({"a":1,"b":2,"a":3,"c":4,"b":5})", R"({"a":3,"b":5,"c":4})"},
        {wide, wideExpected},
    };
    for (const auto& testCase : cases) {
        const Json decoded = decodeJson(testCase.text);
        // The text shows the order of the members as well as their values.
        EXPECT_EQ(encodeJson(decoded), testCase.expected);
        EXPECT_EQ(decoded, Json::parse(testCase.text));
    }
}

TEST(JsonDecoding, ADeepValueBeforeMoreKeysIsNeverCopied) {
    constexpr int kDepth = 1'000'000;
    // A parser or copy that recursed would need a stack frame for each of the million levels. The
    // keys that follow make the object grow while it already holds this value.
    std::string text = R"({"deep":)" + std::string(kDepth, '[') + std::string(kDepth, ']');
    for (int i = 0; i < 20; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    // The ordinary decoder refuses this depth with an error; only the deep variant accepts it.
    EXPECT_THROW(decodeJson(text), DecodingError);
    const Json decoded = decodeDeepJson(text);
    EXPECT_EQ(decoded.size(), 21U);
    EXPECT_EQ(requireInt(decoded, "k19"), 19);
    EXPECT_TRUE(decoded.at("deep").is_array());
}

TEST(JsonDecoding, AWideObjectDecodesWithEveryMember) {
    // Placing each member by a search of those before it would take minutes.
    constexpr int kMembers = 200'000;
    std::string text = "{";
    // Searching all earlier members for each new one would take about 20 billion comparisons, half
    // of 200,000 squared.
    for (int i = 0; i < kMembers; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    const Json decoded = decodeJson(text);
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kMembers));
    EXPECT_EQ(requireInt(decoded, "k0"), 0);
    EXPECT_EQ(requireInt(decoded, "k199999"), 199'999);
    EXPECT_EQ(decoded.begin().key(), "k0");
}

TEST(JsonDecoding, MalformedTextIsACorruptValue) {
    // In turn: nothing at all, an unclosed object, a missing value, a trailing comma, text after a
    // complete value, a byte that is not UTF-8, and single quotes.
    for (const char* text : {"", "{", R"({"a":})", "[1,]", R"({"a":1}x)", "\"\xFF\"", "{'a':1}"}) {
        try {
            decodeJson(text);
            // Reached when the text was accepted; an exception of another type leaves the loop and
            // fails the test too.
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_TRUE(isCocoa(error, CocoaCode::coderReadCorrupt)) << text;
        }
    }
}
