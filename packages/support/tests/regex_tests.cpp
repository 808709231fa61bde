// ICU regular expressions over UTF-8 texts: match offsets in bytes, groups
// as the caller's own bytes, refused patterns and runaway matches that end
// as "no match", and one compiled pattern shared by many threads.
#include <gtest/gtest.h>

#include <thread>

#include "support/regex.hpp"

using namespace support;

namespace {

std::vector<std::string> wholeMatches(const Regex& regex, std::string_view text) {
    std::vector<std::string> found;
    for (const auto& match : regex.findAll(text)) found.push_back(*match.group(0));
    return found;
}

}  // namespace

TEST(Regex, RefusedPatternsNeverMatch) {
    // Unbalanced, reversed range, reversed count, unbounded look-behind.
    for (const char* pattern : {"(unclosed", "[z-a]", "a{2,1}", "(?<=a+)b"}) {
        SCOPED_TRACE(pattern);
        const Regex regex(pattern);
        EXPECT_FALSE(regex.isValid());
        EXPECT_FALSE(regex.matches("aab"));
        EXPECT_FALSE(regex.contains("aab"));
        EXPECT_FALSE(regex.find("aab").has_value());
        EXPECT_TRUE(regex.findAll("aab").empty());
        EXPECT_EQ(regex.replaceAll("aab", "x"), "aab");
    }
}

TEST(Regex, SearchesWithICUSyntax) {
    struct Case {
        const char* pattern;
        std::string text;
        std::vector<std::string> matches;
    };
    const Case cases[] = {
        // Year tokens: look-behind and look-ahead keep longer digit runs out.
        {R"((?<!\d)(?:19|20)\d{2}(?!\d))", "Belege 2022-2023 20240115 1899 2100 2099",
         {"2022", "2023", "2099"}},
        // En dash and em dash in a class, written as UTF-8 in the pattern.
        {"[-–—]", "a–b—c-d", {"–", "—", "-"}},
        // Inline flags: case-insensitive and multi-line.
        {R"((?im)^[ \t]*(?:gutschrift|storno)\b)", "Rechnung (Gutschrift)\n\t STORNO Nr. 5\nGutschriften",
         {"\t STORNO"}},
        // Word boundaries of ICU's default kind.
        {R"(\bopenai\b)", "openaiapi", {}},
        {R"(\bopenai\b)", "openai api", {"openai"}},
        {R"(\bmärz\b)", "im märz 2024", {"märz"}},
        // \s includes the no-break space.
        {R"(a\s+b)", "a\u00A0b", {"a\u00A0b"}},
        // \z is the very end; a final line feed is not.
        {R"(x\z)", "x\n", {}},
        {R"((?m)^name\n(?=[\s\S]*\d)(?:[^\n]+\n){2,6}mail@example\.com\z)",
         "name\nStreet 1\nTown\nmail@example.com", {"name\nStreet 1\nTown\nmail@example.com"}},
        {R"((?m)^name\n(?=[\s\S]*\d)(?:[^\n]+\n){2,6}mail@example\.com\z)", "name\nStreet\nTown\nmail@example.com",
         {}},
        // Matches do not overlap.
        {"aa", "aaaaa", {"aa", "aa"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pattern << " in " << c.text);
        const Regex regex(c.pattern);
        ASSERT_TRUE(regex.isValid());
        EXPECT_EQ(wholeMatches(regex, c.text), c.matches);
        EXPECT_EQ(regex.contains(c.text), !c.matches.empty());
    }
}

TEST(Regex, GroupsAndRangesAreInTheCallersBytes) {
    const Regex dash("[-–—]");
    const auto dashes = dash.findAll("a–b-c");
    ASSERT_EQ(dashes.size(), 2u);
    EXPECT_EQ(dashes[0].range(0), (Regex::Range{1, 4}));
    EXPECT_EQ(dashes[1].range(0), (Regex::Range{5, 6}));

    const Regex alternatives("(a)|(b)");
    const auto match = alternatives.find("xb");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->groupCount(), 2u);
    EXPECT_EQ(match->group(0), "b");
    EXPECT_EQ(match->group(1), std::nullopt);
    EXPECT_EQ(match->group(2), "b");
    EXPECT_EQ(match->range(2), (Regex::Range{1, 2}));
    EXPECT_EQ(match->group(3), std::nullopt);

    // A byte that is not UTF-8 reads as one character and comes back as
    // itself, not as a replacement character.
    const Regex beforeUmlaut("(.)ä(\\d)");
    const auto raw = beforeUmlaut.find("\xFF\xFFä7");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->group(1), "\xFF");
    EXPECT_EQ(raw->range(0), (Regex::Range{1, 5}));
    EXPECT_EQ(raw->group(2), "7");

    const Regex supplementary("(\U0001F44D+)(x)");
    const auto emoji = supplementary.find("a\U0001F44D\U0001F44Dx");
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->range(1), (Regex::Range{1, 9}));
    EXPECT_EQ(emoji->range(2), (Regex::Range{9, 10}));
}

TEST(Regex, WholeTextMatchAndReplacement) {
    const Regex day(R"(\d{4}-\d{2}-\d{2})");
    EXPECT_TRUE(day.matches("2024-03-05"));
    EXPECT_FALSE(day.matches("2024-03-05x"));
    EXPECT_TRUE(day.contains("am 2024-03-05x"));

    const Regex blanks(R"(\s+)");
    EXPECT_EQ(blanks.replaceAll("March \t 5,\n\u00A0 2024", " "), "March 5, 2024");
    const Regex dotted(R"((\d+)\.(\d+))");
    EXPECT_EQ(dotted.replaceAll("5.3 und 7.12", "$2/$1"), "3/5 und 12/7");
}

TEST(Regex, RunawayMatchEndsAsNoMatch) {
    // Nested quantifiers backtrack exponentially on a run of a's that does
    // not end the text.
    const Regex nested("(a+)+$");
    const std::string runaway = std::string(40, 'a') + "b";
    EXPECT_FALSE(nested.contains(runaway));
    EXPECT_TRUE(nested.findAll(runaway).empty());
    EXPECT_TRUE(nested.matches("aaaa"));
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
    static const Regex token(R"((?<!\d)(?:19|20)(\d{2})(?!\d))");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int round = 0; round < 200; ++round) {
                const int year = 1900 + (t * 200 + round) % 200;
                const std::string text = "x " + std::to_string(year) + " 123456 y";
                const auto match = token.find(text);
                if (!match || match->group(0) != std::to_string(year) ||
                    match->group(1) != std::to_string(year).substr(2)) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// One prepared text serves several patterns with the same answers, offsets
// and groups as a search of the bytes themselves, non-UTF-8 bytes and
// characters outside the basic plane included.
TEST(Regex, PreparedTextAnswersLikeTheBytes) {
    const std::string text = "Rechnung \xFF\xFF 12.03.2024 \U0001F44D\U0001F44Dx – Gutschrift 7\nRechnung 01.04.2024";
    const RegexSubject prepared(text);
    const std::vector<std::string> patterns = {R"((\d{2})\.(\d{2})\.(\d{4}))", "(\U0001F44D+)(x)", "(.)\\s(\\d)",
                                               "(?m)^Rechnung", "absent", "(a)|(G)"};
    for (const auto& source : patterns) {
        SCOPED_TRACE(source);
        const Regex pattern(source);
        EXPECT_EQ(pattern.contains(prepared), pattern.contains(text));
        const auto direct = pattern.findAll(text);
        const auto shared = pattern.findAll(prepared);
        ASSERT_EQ(shared.size(), direct.size());
        for (std::size_t i = 0; i < direct.size(); ++i) {
            for (std::size_t group = 0; group <= direct[i].groupCount() + 1; ++group) {
                EXPECT_EQ(shared[i].range(group), direct[i].range(group));
                EXPECT_EQ(shared[i].group(group), direct[i].group(group));
            }
        }
        const auto first = pattern.find(prepared);
        ASSERT_EQ(first.has_value(), !direct.empty());
        if (first) {
            EXPECT_EQ(first->range(0), direct.front().range(0));
        }
    }
    EXPECT_EQ(prepared.text(), text);
}
