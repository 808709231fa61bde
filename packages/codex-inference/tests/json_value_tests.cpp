// JSONValue: what each JSON text reads as, what is refused, how values are
// written, structural equality, and nesting far deeper than any stack.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codex_inference/json_value.hpp"
#include "support/error.hpp"
#include "json_printing.hpp"

using codex_inference::decodeJSON;
using codex_inference::encodeJSON;
using codex_inference::JSONValue;
using Kind = JSONValue::Kind;

namespace {

// [[[...]]] or {"a":{"a":...}} of the given depth.
std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The innermost value is null, so depth 2 gives {"a":{"a":null}}.
std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "null";
    text.append(depth, '}');
    return text;
}

// Goes down through first elements in a loop, as recursion would use up the stack at the depths
// tested here. An empty array counts as a level: for [[]] the outer one makes depth 1 and the
// inner one returns 2. A value that is no array gives 0.
std::size_t arrayDepth(const JSONValue& value) {
    std::size_t depth = 0;
    for (const JSONValue* level = &value; level->arrayValue(); ++depth) {
        const auto& elements = *level->arrayValue();
        if (elements.empty()) return depth + 1;
        level = &elements.front();
    }
    return depth;
}

}  // namespace

TEST(JSONValue, EachTextDecodesAsItsOwnKind) {
    struct Case {
        const char* text;
        JSONValue expected;
    };
    // Neighbouring cases differ only in kind, such as 1 and "1". The zero character is appended to
    // its expected string separately, since a literal would end there. Of two members with the
    // same name the later one wins.
    const Case cases[] = {
        {"true", true},
        {"false", false},
        {"1", 1},
        {"\"1\"", "1"},
        {"null", nullptr},
        {"{}", JSONValue::Object()},
        {"[]", JSONValue::Array()},
        {" \t\r\n-12.5e1 \n", -125.0},
        {"1E-2", 0.01},
        {"0", 0},
        {"\"a\\/b \\\"q\\\" \\\\ \\b\\f\\n\\r\\t \\u00e4 \\u20AC \\ud83d\\ude00 \\u0000\"",
         std::string("a/b \"q\" \\ \b\f\n\r\t \u00E4 \u20AC \U0001F600 ") + std::string(1, '\0')},
        {"\"\u00E4\u20AC\U0001F600\"", "\u00E4\u20AC\U0001F600"},
        {"[1,\"1\",true,null,{\"k\":[]}]",
         JSONValue::Array{1, "1", true, nullptr, JSONValue::Object{{"k", JSONValue::Array()}}}},
        {"{\"dup\":1,\"dup\":2}", JSONValue::Object{{"dup", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const JSONValue value = decodeJSON(c.text);
        EXPECT_EQ(value.kind(), c.expected.kind());
        EXPECT_EQ(value, c.expected);
    }
    // Needs signbit because -0.0 == 0.0, so an equality check would pass even if the sign were
    // lost.
    EXPECT_TRUE(std::signbit(*decodeJSON("-0").numberValue()));
    EXPECT_EQ(decodeJSON("1").numberValue(), 1.0);
    // Accessors do not convert: asking a number for a boolean, or the reverse, yields nothing.
    EXPECT_FALSE(decodeJSON("1").boolValue());
    EXPECT_FALSE(decodeJSON("true").numberValue());
}

TEST(JSONValue, MalformedTextIsRefused) {
    // Held as std::string so that a text may contain a zero byte. Those two are given their
    // lengths, 5 and 2, as the literal would otherwise be cut at the zero. 1e400 is valid JSON
    // grammar but exceeds a double, and is refused rather than read as infinity.
    const std::string cases[] = {
        "", " ", "tru", "nul", "True", "01", "-", "1.", ".5", "+1", "1e", "1e+", "0x10", "NaN", "Infinity",
        "1e400", "-1e400", "[1,]", "[,1]", "[1 2]", "{\"a\":1,}", "{a:1}", "{\"a\"}", "{\"a\":}", "{\"a\" 1}",
        "'a'", "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"",
        "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"",  // lone surrogates
        "\"\xFF\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"",  // not UTF-8
        "\"a\nb\"", "\"a\tb\"", std::string("\"a\0b\"", 5),  // raw control characters
        "1 2", "[1] x", "{} {}", "[1]]", "[[1]", std::string("1\0", 2), "\xEF\xBB\xBF{}",
    };
    for (const auto& text : cases) {
        // The brackets make the empty and the blank text visible in a failure message.
        SCOPED_TRACE(::testing::Message() << "[" << text << "]");
        EXPECT_THROW(decodeJSON(text), support::DecodingError);
    }
}

TEST(JSONValue, EncodingIsCompactWithIntegersAndUnescapedSlashes) {
    struct Case {
        JSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {1, "1"},
        {1.0, "1"},
        {-42.0, "-42"},
        {-0.0, "-0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {9007199254740991.0, "9007199254740991"},
        {1e300, "1e+300"},
        {"a/b", "\"a/b\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"line\nfeed\ttab\x01\x1F", "\"line\\u000afeed\\u0009tab\\u0001\\u001f\""},
        {"\u00E4\U0001F600\x7F", "\"\u00E4\U0001F600\x7F\""},
        {true, "true"},
        {nullptr, "null"},
        {JSONValue::Object{{"id", 1}, {"b", JSONValue::Array{1, 2.5, "x"}}, {"a", JSONValue::Object()}},
         "{\"a\":{},\"b\":[1,2.5,\"x\"],\"id\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encodeJSON(c.value), c.text);
        // Reading the text back must give the same value, so reader and writer are checked against
        // each other.
        EXPECT_EQ(decodeJSON(c.text), c.value);
    }
    EXPECT_EQ(encodeJSON(std::string(1, '\0')), "\"\\u0000\"");
}

TEST(JSONValue, UnencodableValuesAreAnEncoderError) {
    // One bad part spoils the whole value, however deep it lies. Member names are held to the same
    // rule as strings: 0xC3 opens a two-byte UTF-8 sequence that never ends.
    const JSONValue cases[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        JSONValue::Array{1, JSONValue::Object{{"x", std::numeric_limits<double>::quiet_NaN()}}},
        std::string("\xFF"),
        std::string("\xED\xA0\x80"),  // an encoded surrogate
        JSONValue::Object{{std::string("\xC3"), 1}},
    };
    for (const auto& value : cases) {
        try {
            encodeJSON(value);
            // Reached only when encodeJSON did not throw. The try block is used instead of
            // EXPECT_THROW because the error's code is checked as well.
            ADD_FAILURE() << "encoded";
        } catch (const support::Error& error) {
            EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::coderInvalidValue));
        }
    }
}

TEST(JSONValue, EqualityIsStructural) {
    const JSONValue a = decodeJSON("{\"x\":1,\"y\":[true,null,{\"p\":\"q\",\"r\":2}]}");
    // Members stand in another order and 1 is written as 1.0; neither makes a difference.
    EXPECT_EQ(a, decodeJSON("{\"y\":[true,null,{\"r\":2,\"p\":\"q\"}],\"x\":1.0}"));
    const char* different[] = {
        "{\"x\":1,\"y\":[null,true,{\"p\":\"q\",\"r\":2}]}",   // array order counts
        "{\"x\":\"1\",\"y\":[true,null,{\"p\":\"q\",\"r\":2}]}",
        "{\"x\":1,\"y\":[true,null,{\"p\":\"q\",\"r\":2,\"s\":3}]}",
        "{\"x\":1,\"y\":[true,null,{\"p\":\"q\",\"t\":2}]}",
        "{\"x\":1}",
        "[1]",
    };
    for (const char* text : different) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(a == decodeJSON(text));
    }
    EXPECT_FALSE(JSONValue(0) == JSONValue(false));
    EXPECT_FALSE(JSONValue(nullptr) == JSONValue(JSONValue::Object()));
    // NaN follows the rule for doubles and is unequal even to itself.
    EXPECT_FALSE(JSONValue(std::numeric_limits<double>::quiet_NaN()) == JSONValue(std::numeric_limits<double>::quiet_NaN()));
}

TEST(JSONValue, CopiesAndMovesKeepTheirOwnValues) {
    JSONValue original = decodeJSON("{\"list\":[1,{\"deep\":[2,3]}],\"name\":\"x\"}");
    JSONValue copy = original;
    (*copy.objectValue())["name"] = "changed";
    // The copy was changed through its own object, so a shared one would show "changed" here.
    EXPECT_EQ(*original.member("name")->stringValue(), "x");
    EXPECT_EQ(*original.member("list"), *copy.member("list"));

    JSONValue moved = std::move(copy);
    // A moved-from value is null, not merely unspecified, and the test reads it after the move for
    // that reason.
    EXPECT_TRUE(copy.isNull());
    EXPECT_EQ(*moved.member("name")->stringValue(), "changed");

    // A value replaced by a part of itself.
    moved = JSONValue(*moved.member("list"));
    EXPECT_EQ(moved, decodeJSON("[1,{\"deep\":[2,3]}]"));
    // The source lies inside the array that the assignment replaces. The part has to be taken out
    // before the old array is destroyed, otherwise it would be read after its memory was freed.
    moved = std::move((*moved.arrayValue())[1]);
    EXPECT_EQ(moved, decodeJSON("{\"deep\":[2,3]}"));
    // member() answers with a null pointer both for an absent name and for a value that is no
    // object, as the next line shows.
    EXPECT_EQ(moved.member("missing"), nullptr);
    EXPECT_EQ(JSONValue(1).member("deep"), nullptr);
}

TEST(JSONValue, NestingDeeperThanAnyStackIsReadWrittenComparedAndDestroyed) {
    // A function calling itself once per level would run out of stack long before this depth, so
    // reading, writing, copying, comparing and destroying each have to work without such
    // recursion.
    constexpr std::size_t kDepth = 200'000;
    for (const std::string& text : {nestedArrays(kDepth), nestedObjects(kDepth)}) {
        JSONValue value = decodeJSON(text);
        EXPECT_EQ(encodeJSON(value), text);
        const JSONValue copy = value;
        EXPECT_EQ(copy, value);
        value = nullptr;  // destroys the whole depth here
        EXPECT_TRUE(value.isNull());
    }
    EXPECT_EQ(arrayDepth(decodeJSON(nestedArrays(kDepth))), kDepth);

    // Built by hand rather than read.
    JSONValue built = JSONValue::Array();
    // Each round wraps the value in one more array. Starting from an empty array, which counts as
    // 1, this ends at kDepth + 1. The moves matter: a copy in each round would repeat all the
    // levels built so far.
    for (std::size_t i = 0; i < kDepth; ++i) {
        JSONValue::Array level;
        level.push_back(std::move(built));
        built = std::move(level);
    }
    EXPECT_EQ(arrayDepth(built), kDepth + 1);

    // A refused deep text leaves nothing behind either.
    EXPECT_THROW(decodeJSON(std::string(kDepth, '[')), support::DecodingError);
}
