// Unicode text services: which code points count as blanks and line ends,
// case mapping without the user's locale, canonical equivalence, grapheme
// clusters, and what happens to bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <utility>
#include <cstdint>

#include "support/unicode.hpp"

using namespace support;

TEST(Unicode, CodePointClasses) {
    struct Case {
        char32_t c;
        bool whiteSpace, horizontal, newline, controlOrFormat;
    };
    const Case cases[] = {
        {U' ', true, true, false, false},
        {U'\t', true, true, false, true},
        {U'\n', true, false, true, true},
        {U'\v', true, false, true, true},
        {U'\r', true, false, true, true},
        {0x0085, true, false, true, true},    // next line
        {0x00A0, true, true, false, false},   // no-break space
        {0x3000, true, true, false, false},   // ideographic space
        {0x2028, true, false, true, false},   // line separator
        {0x2029, true, false, true, false},   // paragraph separator
        {0x200B, false, false, false, true},  // zero-width space is a format character
        {0x200D, false, false, false, true},  // zero-width joiner
        {0x200E, false, false, false, true},  // left-to-right mark
        {0x180E, false, false, false, true},  // Mongolian vowel separator, no longer a space
        {0xFEFF, false, false, false, true},  // byte order mark
        {0x0000, false, false, false, true},
        {U'a', false, false, false, false},
        {0x00E4, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
        EXPECT_EQ(isWhiteSpaceAndNewlines(c.c), c.whiteSpace);
        EXPECT_EQ(isHorizontalWhiteSpace(c.c), c.horizontal);
        EXPECT_EQ(isNewline(c.c), c.newline);
        EXPECT_EQ(isControlOrFormat(c.c), c.controlOrFormat);
    }
}

TEST(Unicode, AlphanumericsAreLettersMarksAndNumbersOfEveryScript) {
    const std::pair<char32_t, bool> cases[] = {
        {U'a', true},     {U'Z', true},     {U'7', true},     {0x00E4, true},   // ä
        {0x0301, true},   {0x0663, true},   {0x00BD, true},   {0x4E00, true},   // combining acute, Arabic-Indic 3, ½, CJK
        {U'-', false},    {U' ', false},    {U'.', false},    {U',', false},
        {0x00B7, false},  {0x20AC, false},  {U'_', false},    {0x200D, false},  // middle dot, euro, joiner
    };
    for (const auto& [c, alphanumeric] : cases)
        EXPECT_EQ(isAlphanumeric(c), alphanumeric) << "U+" << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, NumericIsTheNumericTypePropertyNotASCIIDigits) {
    // Full-width and Arabic-Indic digits, a superscript, a vulgar fraction
    // and a Roman numeral are numeric; letters, the dot and blanks are not.
    for (const char32_t c : {U'0', U'9', U'\uFF11', U'\u0663', U'\u00B2', U'\u00BD', U'\u2163'})
        EXPECT_TRUE(isNumeric(c)) << static_cast<std::uint32_t>(c);
    for (const char32_t c : {U'a', U'.', U' ', U'-', U'\u00A0', U'V'})
        EXPECT_FALSE(isNumeric(c)) << static_cast<std::uint32_t>(c);
}

TEST(Unicode, TrimmingStripsOnlyTheEndsAndKeepsTheBytesBetween) {
    struct Case {
        const char* text;
        const char* whiteSpaceTrimmed;
        const char* horizontalTrimmed;
    };
    const Case cases[] = {
        {" \t\n a  b \r\n", "a  b", "\n a  b \r\n"},
        {"\u00A0x\u3000", "x", "x"},
        {"\u2028x\u0085", "x", "\u2028x\u0085"},
        {"\vx\f", "x", "\vx\f"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        {" \n\t ", "", "\n"},
        {"", "", ""},
        // A decomposed accent at the end stays decomposed.
        {" Cafe\u0301 ", "Cafe\u0301", "Cafe\u0301"},
        // Bytes that are not UTF-8 end the trimming and are kept as they are.
        {" \xFF x \xFE ", "\xFF x \xFE", "\xFF x \xFE"},
        {"\xC2 a", "\xC2 a", "\xC2 a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimWhiteSpace(c.text), c.whiteSpaceTrimmed);
        EXPECT_EQ(trimHorizontalWhiteSpace(c.text), c.horizontalTrimmed);
    }
}

TEST(Unicode, CaseMappingIsFullAndIndependentOfTheLocale) {
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
        const char* folded;
    };
    const Case cases[] = {
        {"Straße ÄÖÜ", "straße äöü", "STRASSE ÄÖÜ", "strasse äöü"},
        // Final sigma needs the context of the whole word.
        {"ΟΔΟΣ", "οδος", "ΟΔΟΣ", "οδοσ"},
        // Turkish dotted capital I: the default mapping keeps the dot as a
        // combining mark, and a plain i stays dotted in upper case.
        {"İi", "i\u0307i", "İI", "i\u0307i"},
        {"GitHub, Inc.", "github, inc.", "GITHUB, INC.", "github, inc."},
        // Bytes that are not UTF-8 pass through untouched.
        {"A\xFF" "B", "a\xFF" "b", "A\xFF" "B", "a\xFF" "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lowercased(c.text), c.lower);
        EXPECT_EQ(uppercased(c.text), c.upper);
        EXPECT_EQ(caseFolded(c.text), c.folded);
    }
}

TEST(Unicode, TitleCaseFollowsTheLocaleOfTheWords) {
    struct Case {
        const char* text;
        const char* locale;
        const char* titled;
    };
    const Case cases[] = {
        {"hELLO wORLD", "en", "Hello World"},
        {"rechnung für märz", "de", "Rechnung Für März"},
        {"istanbul", "en", "Istanbul"},
        {"istanbul", "tr", "İstanbul"},
        {"ijsselmeer", "nl", "IJsselmeer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titleCased(c.text, c.locale), c.titled) << c.text << " in " << c.locale;
    }

    // Without a locale the process's own applies.
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string titledInTurkish = titleCased("istanbul");
    icu::Locale::setDefault(previous, status);
    EXPECT_EQ(titledInTurkish, "İstanbul");
}

TEST(Unicode, CanonicallyEquivalentTextsCompareEqual) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Caf\u00E9", "Cafe\u0301", true},
        {"\u00C5", "\u212B", true},                  // A with ring and the angstrom sign
        {"a\u0323\u0301", "a\u0301\u0323", true},    // combining marks in either order
        {"\uFB01", "fi", false},                     // a ligature is only compatible
        {"\u00C4", "A", false},
        {"e\u0301", "\u00E8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal);
        EXPECT_EQ(nfc(c.a) == nfc(c.b), c.equal);
        EXPECT_EQ(nfd(c.a) == nfd(c.b), c.equal);
    }
    EXPECT_EQ(nfc("Cafe\u0301"), "Caf\u00E9");
    EXPECT_EQ(nfd("Caf\u00E9"), "Cafe\u0301");
    EXPECT_EQ(nfc("\u212B"), "\u00C5");
}

TEST(Unicode, CompatibilityCompositionSpellsOutLigaturesAndWideForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"\uFB01nanz", "finanz"},          // the fi ligature
        {"\uFF21\uFF42", "Ab"},             // full-width letters
        {"e\u0301", "\u00E9"},              // composed, as in form C
        {"\u00BD", "1\u20442"},             // vulgar fraction one half
        {"\u3000", " "},                    // ideographic space
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(nfkc(text), expected) << text;
}

TEST(Unicode, ContainmentMatchesWholeCharactersUpToCanonicalEquivalence) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool contained;
    };
    const Case cases[] = {
        {"Rechnung der Muster GmbH", "Muster GmbH", true},
        {"Rechnung der Muster GmbH", "muster GmbH", false},     // case counts
        {"Rechnung der Muster GmbH", "Muster  GmbH", false},    // blanks are not folded
        {"Caf\u00E9 Zentral", "Cafe\u0301", true},               // precomposed text, decomposed needle
        {"Cafe\u0301 Zentral", "Caf\u00E9", true},               // and the other way round
        {"Caf\u00E9", "Cafe", false},                            // "e" is not found inside "é"
        {"Cafe\u0301", "Cafe", false},
        {"Caf\u00E9", "\u0301", false},                          // nor a lone accent
        {"Caf\u00E9", "Caf\u00E8", false},                        // accents count
        {"x a\u0323\u0301 y", "a\u0301\u0323", true},             // marks in either order
        {"\u212B ngstr\u00F6m", "\u00C5", true},                   // singleton decomposition
        {"M\u00FCller", "u\u0308ller", true},
        {"M\u00FCller", "\u0308ller", false},                     // a hit must start on a boundary
        {"Summe\r\n12,00", "\r", false},                         // CR LF is one character
        {"Summe\r\n12,00", "\n12", false},
        {"Summe\r\n12,00", "\r\n12", true},
        {"\U0001F468\u200D\U0001F469 x", "\U0001F468", false},     // part of an emoji sequence
        {"\U0001F468\u200D\U0001F469 x", "\U0001F468\u200D\U0001F469", true},
        {"abc", "", true},
        {"", "", true},
        {"", "a", false},
        {"\u00E4bc", "\u00E4bcd", false},
        {"e\u0301\u0302", "\u00E9", false},          // one more accent on the same character
        {"\uFB01le", "file", false},                  // a ligature is only compatible
        {"\uD55C", "\u1112\u1161\u11AB", true},       // a Hangul syllable and its jamo
        {"\uD55C", "\u1112\u1161", false},            // and not the syllable without its final
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.haystack << " / " << c.needle);
        EXPECT_EQ(canonicallyContains(c.haystack, c.needle), c.contained);
    }
    // A later hit counts when the first one splits a character.
    EXPECT_TRUE(canonicallyContains("e\u0301 e", "e"));
    EXPECT_TRUE(canonicallyContains("\u00E9e", "e"));
    EXPECT_FALSE(canonicallyContains("\u00E9 e\u0301", "\u00E9 e"));
}

TEST(Unicode, GraphemeClustersAreUserPerceivedCharacters) {
    struct Case {
        const char* text;
        std::vector<std::string> clusters;
    };
    const Case cases[] = {
        {"", {}},
        {"abc", {"a", "b", "c"}},
        {"a\r\nb\n\r", {"a", "\r\n", "b", "\n", "\r"}},
        {"Cafe\u0301!", {"C", "a", "f", "e\u0301", "!"}},
        {"A\u0308\u0323x", {"A\u0308\u0323", "x"}},
        // Man, ZWJ, woman, ZWJ, girl: one family.
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", {"\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
        {"\U0001F44D\U0001F3FD.", {"\U0001F44D\U0001F3FD", "."}},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}},
        {"\u1100\u1161\u11A8", {"\u1100\u1161\u11A8"}},
        // A byte that is not UTF-8 is a cluster of its own and is kept.
        {"a\xFF" "e\u0301", {"a", "\xFF", "e\u0301"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(graphemeClusters(c.text), c.clusters);
        EXPECT_EQ(graphemeCount(c.text), c.clusters.size());
        // Every prefix ends after a whole cluster.
        std::string expected;
        for (std::size_t count = 0; count <= c.clusters.size() + 1; ++count) {
            EXPECT_EQ(graphemePrefix(c.text, count), expected) << count;
            if (count < c.clusters.size()) expected += c.clusters[count];
        }
    }
}

TEST(Unicode, IllFormedUTF8IsDetectedAndReplacedPerSequence) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string replaced;
    };
    const std::string fffd = "\uFFFD";
    const Case cases[] = {
        {"Grüße \U0001F44D", true, "Grüße \U0001F44D"},
        {"", true, ""},
        {"a\xFF" "b", false, "a" + fffd + "b"},
        {"\xC3", false, fffd},                                    // truncated two-byte sequence
        {"\xF0\x9F\x98", false, fffd},                            // truncated four-byte sequence
        {"\xED\xA0\x80", false, fffd + fffd + fffd},              // an encoded surrogate
        {"\xC0\xAF", false, fffd + fffd},                         // overlong "/"
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},   // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replaced);
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
        EXPECT_EQ(toValidUTF8(c.bytes), c.replaced);
        EXPECT_EQ(utf8(codePoints(c.bytes)), c.replaced);
    }
    EXPECT_EQ(codePoints("a\u00E4\U0001F44D"), (std::u32string{U'a', 0xE4, 0x1F44D}));
    EXPECT_EQ(utf8(std::u32string{0xD800, 0x110000, U'x'}), fffd + fffd + "x");
}

TEST(Unicode, LinesSplitAtEveryNewlineCodePoint) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "", "b"}},
        {"a\n", {"a", ""}},
        {"a\u0085b\u2028c\u2029d\ve\ff\rg", {"a", "b", "c", "d", "e", "f", "g"}},
        {"a\u00A0b\u200Bc", {"a\u00A0b\u200Bc"}},
        {"\xFF\n\xC2", {"\xFF", "\xC2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitLines(c.text), c.lines) << c.text;
    }
}
