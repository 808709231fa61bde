// The strict Base64 decoder, table-driven: every byte string has exactly
// one text, and every other text is refused.
#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"
#include "support_testing/files.hpp"

using namespace support;

TEST(Base64, RoundTripsEveryLengthAndByte) {
    // Lengths 0 to 69 cover each remainder modulo 3, and so texts with no, one and two padding
    // signs.
    for (std::size_t size = 0; size < 70; ++size) {
        const std::string bytes = support::testing::randomBytes(size, static_cast<unsigned>(size) + 7);
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << size;
    }
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    EXPECT_EQ(base64Decode(base64Encode(everyByte)), everyByte);
}

TEST(Base64, RefusesEveryOtherText) {
    EXPECT_EQ(base64Decode("YQ=="), "a");
    EXPECT_EQ(base64Decode("YWI="), "ab");
    // "YR==" and "YWJ=" differ from the valid texts above just in the leftover bits that carry no
    // data; a lax decoder would read them as "a" and "ab".
    for (const char* text : {"YR==", "YWJ=", "Y===", "====", "YQ=a", "YQ==YWI=", "YWI=YWI=", "YW\nI=",
                             "YWI", "YWI==", "-_8=", "YW\xC3\xA4", "YWI\x80"}) {
        EXPECT_FALSE(base64Decode(text)) << text;
    }
}
