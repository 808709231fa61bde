// File URLs, identifiers, dates and strict JSON: the coded forms that stored
// records depend on.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

using namespace support;

// Pins the exact coded forms of file URLs, UUIDs, dates and JSON, mostly by sending a value to its
// text and back and comparing both ends. Paths become FileURL values, then percent-encoded text,
// then FileURL again; JSON goes through encodeJson and decodeJson, and the require and optional
// accessors read members from the result. Refused input shows up in two ways: URLs, JSON text and
// required members raise DecodingError, while UUID::parse and base64Decode return an empty result.
// The tests share no mutable state, so they can run in any order.
TEST(FileURL, RoundTripsAwkwardNames) {
    // The literal with \x9F is split before "e.pdf" because e is a hex digit and would otherwise
    // be read as part of the escape.
    const char* paths[] = {
        "/tmp/a b.pdf", "/tmp/100%.pdf", "/tmp/#1.pdf", "/tmp/what?.pdf",
        ("/tmp/Gr\xC3\xBC\xC3\x9F" "e.pdf"), "/tmp/line\nbreak.pdf", "/tmp/plain",
    };
    for (const char* path : paths) {
        auto url = FileURL::fromPath(path);
        auto text = url.absoluteString();
        EXPECT_EQ(text.find_first_of(" #?\n", 7), std::string::npos) << text;
        auto parsed = FileURL::parse(text);
        EXPECT_EQ(parsed.path(), path) << text;
        EXPECT_EQ(parsed, url);
    }
    EXPECT_EQ(FileURL::fromPath("/tmp/a b#?.pdf").absoluteString(), "file:///tmp/a%20b%23%3F.pdf");
    EXPECT_EQ(FileURL::fromPath("/tmp/\xC3\xA4").absoluteString(), "file:///tmp/%C3%A4");
}

TEST(FileURL, StandardizesLexically) {
    // The path loses its trailing slash and the directory flag keeps that fact, as in "/A/B/". A
    // ".." at the root stays there: "/a/b/../../.." reaches "/" after two steps and the third
    // changes nothing.
    struct Case { const char* input; const char* path; bool directory; };
    const Case cases[] = {
        {"/A/x/../b.pdf", "/A/b.pdf", false},
        {"/A/./b.pdf", "/A/b.pdf", false},
        {"/A//b.pdf", "/A/b.pdf", false},
        {"/A/B/", "/A/B", true},
        {"/../x", "/x", false},
        {"/a/b/../../..", "/", false},
    };
    for (const auto& c : cases) {
        auto url = FileURL::fromPath(c.input).standardized();
        EXPECT_EQ(url.path(), c.path) << c.input;
        EXPECT_EQ(url.isDirectory(), c.directory) << c.input;
    }
    EXPECT_EQ(FileURL::fromPath("/A/x/../b.pdf").standardized(), FileURL::fromPath("/A/b.pdf"));
    EXPECT_FALSE(FileURL::fromPath("/A/B.pdf").standardized() == FileURL::fromPath("/A/b.pdf"));
    // The trailing slash marks a directory and counts in the comparison, so the same name as file
    // and as directory gives two different URLs.
    EXPECT_FALSE(FileURL::fromPath("/a/b") == FileURL::fromPath("/a/b/"));
}

// Sets and maps of URLs rely on the order: it must be the order of the
// absolute strings exactly. Every path of up to three characters over bytes
// that encode differently (kept, encoded, below and above the digits and
// letters of an encoding, the percent sign itself, a byte over 0x7F), each
// as file and as directory, against every other.
TEST(FileURL, ComparesAsItsAbsoluteStringDoes) {
    const std::string alphabet = {'/', '%', ' ', '0', 'A', 'a', '~', '.', '\xC3', '\x01'};
    // The empty path and "/" are added by hand because the loops do not build them. With the 210
    // paths from the loops that makes 212, or 424 URLs once each is taken as file and as
    // directory.
    std::vector<std::string> paths = {"", "/"};
    for (const char first : alphabet) {
        const std::string one(1, first);
        paths.push_back("/" + one);
        for (const char second : alphabet) {
            paths.push_back("/" + one + second);
            // Here the leading slash is missing unless the first character is one, so relative
            // paths are ordered too.
            paths.push_back(one + second);
        }
    }
    std::vector<FileURL> urls;
    for (const auto& path : paths)
        for (const bool directory : {false, true}) urls.push_back(FileURL::fromPath(path, directory));
    std::size_t equalPairs = 0;
    for (const auto& a : urls)
        for (const auto& b : urls) {
            const std::string left = a.absoluteString();
            const std::string right = b.absoluteString();
            // ASSERT rather than EXPECT ends the test at the first mismatch; the loops visit 424 x
            // 424 = 179,776 pairs.
            ASSERT_EQ(a == b, left == right) << left << " " << right;
            ASSERT_EQ(a < b, left < right) << left << " " << right;
            if (left == right) ++equalPairs;
        }
    // Each URL equals itself, which already gives urls.size() pairs. Only a larger count shows
    // that separate entries of the list compared equal too.
    EXPECT_GT(equalPairs, urls.size()) << "paths apart only by trailing slashes give one string";
    EXPECT_EQ(FileURL::fromPath("/a/b c", false).pathView(), "/a/b c");
}

TEST(FileURL, RefusesOtherSchemesAndHosts) {
    // The last two texts hold broken escapes: one is cut off after a single digit, the other has
    // digits that are not hexadecimal.
    const char* texts[] = {"http://x/a", "file://server/a", "file:relative", "/plain/path",
                           "file:///a%2", "file:///a%zz"};
    for (const char* text : texts) EXPECT_THROW(FileURL::parse(text), DecodingError) << text;
    EXPECT_EQ(FileURL::parse("file://localhost/a/b").path(), "/a/b");
}

// A NUL cuts the path short at every system call, so that
// "/d/a.pdf%00/../../other.pdf" would act on "/d/a.pdf": refused.
TEST(FileURL, RefusesANulByteAndKeepsAnEncodedPercentLiteral) {
    using namespace std::string_literals;
    // An empty path means that parsing must throw. The text is a std::string, and the raw NUL
    // cases carry the s suffix, because a plain C string would end at the NUL and hide the rest.
    struct Case { std::string text; std::optional<std::string> path; };
    const Case cases[] = {
        {"file:///d/a.pdf%00/../../other.pdf", std::nullopt},
        {"file:///d/a.pdf%00", std::nullopt},
        {"file:///%00", std::nullopt},
        {"file:///d/a\0b.pdf"s, std::nullopt},
        {"file:///d/a.pdf\0"s, std::nullopt},
        {"file:///d/a%2500.pdf", "/d/a%00.pdf"},
        {"file:///d/%2500/b.pdf", "/d/%00/b.pdf"},
        {"file:///d/a%01.pdf", "/d/a\x01.pdf"},
    };
    for (const auto& c : cases) {
        if (!c.path) {
            EXPECT_THROW(FileURL::parse(c.text), DecodingError) << c.text;
            continue;
        }
        // Decoding happens exactly once: "%2500" becomes a percent sign followed by the literal
        // "00". A second pass would turn that into the NUL refused above.
        EXPECT_EQ(FileURL::parse(c.text).path(), *c.path) << c.text;
        EXPECT_EQ(FileURL::parse(c.text).absoluteString(), c.text);
    }
    // A stored record's URL goes through the same decoder and fails the record.
    EXPECT_THROW(requireURL(Json{{"sourceURL", "file:///d/a.pdf%00/x"}}, "sourceURL"), DecodingError);
}

TEST(UUID, TextIsUpperCaseAndParsesEitherCase) {
    auto id = UUID::random();
    auto text = id.text();
    ASSERT_EQ(text.size(), 36u);
    for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'f');
    // Index 14 opens the third group, after 8 digits, a hyphen, 4 digits and a hyphen. It holds
    // the version, 4 for random UUIDs.
    EXPECT_EQ(text[14], '4');
    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(UUID::parse(lower), id);
    EXPECT_FALSE(UUID::parse(text.substr(0, 35)));
    // 32 digits without hyphens are refused, although they carry a full value.
    EXPECT_FALSE(UUID::parse("00000000000000000000000000000000"));
    EXPECT_NE(UUID::random(), id);
}

TEST(Date, ReferenceEpochAndDateTimeText) {
    // 2024-01-01T00:00:00Z is Unix 1704067200.
    EXPECT_EQ(Date::fromUnixTime(1704067200).secondsSinceReferenceDate, 725760000.0);
    // Milliseconds are cut, not rounded: rounding .9999 would carry into the next second.
    EXPECT_EQ(Date{725760000.9999}.sqlDateTimeText(), "2024-01-01 00:00:00.999");
    EXPECT_EQ(Date{0}.sqlDateTimeText(), "2001-01-01 00:00:00.000");
    // Times before the reference date round down to the whole second, so -0.5 is second -1 plus
    // 500 milliseconds.
    EXPECT_EQ(Date{-0.5}.sqlDateTimeText(), "2000-12-31 23:59:59.500");
    Json j;
    j["at"] = jsonValue(Date{725760000.123456789});
    // Doubles of this size lie about 0.00000012 apart, so the JSON text needs enough digits to
    // give back the same date.
    EXPECT_EQ(requireDate(decodeJson(encodeJson(j)), "at"), Date{725760000.123456789});
}

TEST(Json, StrictAccessors) {
    auto j = decodeJson(R"({"i":3,"f":3.0,"g":3.5,"b":true,"s":"x","n":null,"extra":1})");
    EXPECT_EQ(requireInt(j, "i"), 3);
    // A number written with a fraction passes as an integer if its value is whole: 3.0 does, 3.5
    // does not.
    EXPECT_EQ(requireInt(j, "f"), 3);
    EXPECT_THROW(requireInt(j, "g"), DecodingError);
    EXPECT_THROW(requireInt(j, "b"), DecodingError);  // a bool is no integer
    EXPECT_THROW(requireBool(j, "i"), DecodingError);
    EXPECT_THROW(requireString(j, "i"), DecodingError);
    EXPECT_THROW(requireString(j, "n"), DecodingError);  // null required key
    // For an optional member, null and absent mean the same.
    EXPECT_FALSE(optionalString(j, "n"));
    EXPECT_FALSE(optionalString(j, "absent"));
    try {
        requireString(j, "absent");
        // Reached only if nothing was thrown. The handler then checks that a missing key has its
        // own error code, unlike corrupt text.
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_TRUE(isCocoa(error, CocoaCode::coderValueNotFound));
    }
    EXPECT_THROW(decodeJson("{"), DecodingError);
}

// Nesting is refused by the decoder itself, before any copy or encoding of
// the value can recurse: the limit holds for every stored record and every
// reply, not only for one file.
TEST(Json, NestingDeeperThanTheLimitIsADecodingError) {
    // Repeats the opening and closing text depth times around the inside: depth 2 with brackets
    // and "1" gives [[1]].
    auto nested = [](std::size_t depth, std::string_view open, std::string_view close, std::string_view inside) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += inside;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    // A JSON string of 1000 brackets, an escaped quote and a brace. None of them may count as
    // nesting, and the escaped quote must not end the string.
    const std::string bracketsInAString = "\"" + std::string(1000, '[') + "\\\"{\"";
    // In the last case the string ends in an escaped backslash, so the quote after it closes the
    // string. Taking that quote as escaped would hide the arrays behind it, which together with
    // the outer one are one level over the limit.
    struct Case {
        const char* label;
        std::string text;
        bool accepted;
    } cases[] = {
        {"arrays at the limit", nested(kMaximumJsonDepth, "[", "]", "1"), true},
        {"arrays one over the limit", nested(kMaximumJsonDepth + 1, "[", "]", "1"), false},
        {"objects one over the limit", nested(kMaximumJsonDepth + 1, "{\"a\":", "}", "1"), false},
        {"100,000 arrays inside an ignored member", "{\"keep\":1,\"x\":" + nested(100000, "[", "]", "") + "}", false},
        {"brackets and escaped quotes inside strings", nested(10, "[", "]", bracketsInAString), true},
        {"deep arrays after a string that ends in an escaped backslash",
         "[\"a\\\\\"," + nested(kMaximumJsonDepth, "[", "]", "") + "]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.accepted) {
            Json value;
            ASSERT_NO_THROW(value = decodeJson(c.text));
            // The accepted texts are written without blanks, so encoding must give back the same
            // bytes.
            EXPECT_EQ(encodeJson(value), c.text);
            continue;
        }
        try {
            decodeJson(c.text);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_TRUE(isCocoa(error, CocoaCode::coderReadCorrupt));
        }
    }
}

enum class Color { red, darkBlue };
// One table serves both directions: requireEnum looks up the value for a text, rawValue the text
// for a value.
constexpr EnumCase<Color> kColors[] = {{Color::red, "red"}, {Color::darkBlue, "darkBlue"}};

TEST(Json, EnumsAreCaseSensitive) {
    EXPECT_EQ(requireEnum(decodeJson(R"({"c":"darkBlue"})"), "c", kColors), Color::darkBlue);
    EXPECT_THROW(requireEnum(decodeJson(R"({"c":"Red"})"), "c", kColors), DecodingError);
    EXPECT_EQ(rawValue(Color::red, kColors), "red");
}

TEST(Json, EncodingInvalidUTF8NeverThrows) {
    Json j;
    j["name"] = std::string("bad\xFF\xFE name");
    std::string text;
    EXPECT_NO_THROW(text = encodeJson(j));
    EXPECT_NE(text.find("name"), std::string::npos);
    // The invalid bytes need not survive, but the output must be readable JSON.
    EXPECT_NO_THROW(decodeJson(text));
}

TEST(Json, AStringAppendedAloneIsCodedAsInAValue) {
    // The explicit length keeps the text from ending at its inner NUL. 13 also takes in the
    // literal's terminator, so a second NUL stands at the end.
    const std::string texts[] = {"",
                                 "plain / text: 100 %",
                                 "\"quoted\" and back\\slash",
                                 "tab\tline\nreturn\rform\fbell\x07 escape\x1B",
                                 std::string("nul \0 inside", 13),
                                 "delete \x7F",
                                 "Ablage r\u00FCckg\u00E4ngig \u00B7 \U0001F600",
                                 "invalid \xC3\x28 and cut \xE2\x82"};
    for (const auto& text : texts) {
        // Starting from "[" shows that the function appends and leaves earlier content alone.
        std::string appended = "[";
        appendJsonString(appended, text);
        EXPECT_EQ(appended, "[" + encodeJson(Json(text))) << text;
    }
}

TEST(Json, Base64IsStrict) {
    // Lengths 0 to 3 cover each padding: none, two signs for one byte, one sign for two bytes.
    for (std::string bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                              std::string("\0\xFF\x10", 3)}) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
    // Two bytes are 16 bits, but three letters hold 18, so the last two bits must be zero. "YWJ="
    // differs from "YWI=" only in those bits and is refused, which leaves one valid text per
    // value.
    EXPECT_EQ(base64Encode("ab"), "YWI=");
    EXPECT_FALSE(base64Decode("YWI"));      // no padding
    EXPECT_FALSE(base64Decode("YWJ="));     // trailing bits set
    EXPECT_FALSE(base64Decode("YW=I"));
    EXPECT_FALSE(base64Decode("Y WI="));
}

TEST(Json, WholeNumbersHaveNoFraction) {
    // Whole values are written without ".0". 1e300 is whole too, but far beyond a 64-bit integer,
    // and keeps its exponent.
    struct Case { double value; const char* text; };
    const Case cases[] = {{725760000.0, "725760000"}, {0.0, "0"}, {-1.0, "-1"}, {0.5, "0.5"},
                          {725760000.25, "725760000.25"}, {1e300, "1e+300"}};
    for (const auto& c : cases) EXPECT_EQ(encodeJson(jsonNumber(c.value)), c.text) << c.value;
    // Dates are stored as seconds since 2001, not as Unix time: 1704067200 - 978307200 =
    // 725760000.
    EXPECT_EQ(encodeJson(jsonValue(Date::fromUnixTime(1704067200))), "725760000");
}
