// The content lexer's token count over the edge cases of content syntax:
// strings, dictionaries, comments, inline images and the maximum.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "media_compression/pdf_content_token_budget.hpp"

namespace media_compression {
namespace {

using Inspection = PDFContentTokenBudget::Inspection;

// Runs the token counter over short byte strings and checks the count, the inline image flag and
// the cases it refuses with nullopt. inspected() serves the table of syntax cases, while the other
// tests call the end finders directly or count how often cancellation is asked. This constant is
// the largest possible maximum, so only rows that name a smaller one can fail by count.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// The span does not own the bytes, so the string must outlive it. A temporary passed within one
// call expression is long enough.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<Inspection> inspected(const std::string& text, std::int64_t maximum = kNoLimit) {
    const auto never = PDFCompressionCancellationContext::disabled();
    return PDFContentTokenBudget::inspect(bytesOf(text), maximum, never);
}

TEST(ContentTokenBudget, CountsTheTokensOfContentSyntax) {
    // Eleven tokens: BI, four names with their four values less one that is a name too, ID and EI,
    // that is 1 + 8 + 2. The data byte x is not counted.
    const std::string inlineImage = "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI";
    struct Case {
        const char* what;
        std::string content;
        // nullopt means refused, either for unfinished syntax or for too many tokens. The flag is
        // true once an inline image was read.
        std::optional<Inspection> expected;
        std::int64_t maximum = kNoLimit;
    };
    // A string is one token whatever it holds: BT, /F1, 12, Tf, the literal, Tj and ET make 7.
    // Each bracket counts by itself, so << /A [1 2] >> is 7 as well. In BI ID a EI b EI Q the
    // image ends at the first EI, and b, the second EI and Q count as ordinary tokens, 6 in all.
    const Case cases[] = {
        {"text with nested and escaped parentheses", R"(BT /F1 12 Tf (Hello (nested) \) world) Tj ET)", Inspection{7, false}},
        {"dictionary with an array", "<< /A [1 2] >>", Inspection{7, false}},
        {"short hexadecimal string", "<41>", Inspection{1, false}},
        {"long hexadecimal string", "<" + std::string(10000, 'A') + ">", Inspection{1, false}},
        {"hexadecimal string without its end", "<4142", std::nullopt},
        {"comment line", "% nothing here\n", Inspection{0, false}},
        {"comment ended by CR before a token", "%c\rq", Inspection{1, false}},
        {"names run to the next delimiter", "/A/B[/C]", Inspection{5, false}},
        {"stray closing parenthesis is a token", ") q", Inspection{2, false}},
        {"lone < at the end and a lone >", "> <", Inspection{2, false}},
        {"braces", "{ }", Inspection{2, false}},
        {"empty bytes", "", Inspection{0, false}},
        {"inline image", inlineImage, Inspection{11, true}},
        {"inline image then an operator", inlineImage + " Q", Inspection{12, true}},
        {"data holding a blank, EI and a blank end the image early", "BI ID a EI b EI Q", Inspection{6, true}},
        {"EI inside data without blanks does not end it", "BI ID aEIb EI", Inspection{3, true}},
        {"ID followed by a non-whitespace byte", "BI /W 1 ID(x) EI", std::nullopt},
        {"image without EI", "BI /W 1 ID xx", std::nullopt},
        {"stray ) in the image dictionary", "BI /W ) ID x EI", std::nullopt},
        {"end of bytes before ID", "BI /W 1", std::nullopt},
        {"fewer than two data bytes", "BI ID x", std::nullopt},
        {"CR LF after ID is one separator", "BI ID\r\nEI", Inspection{3, true}},
        {"image dictionary with string, hex and nested tokens", "BI /D [(a) <41> << >>] ID x EI",
         Inspection{10, true}},
        {"literal left open at the end", "q (open", std::nullopt},
        {"( as the last byte", "q (", std::nullopt},
        {"maximum 0 accepts whitespace and comments", " \t\r\n\f% c\n", Inspection{0, false}, 0},
        {"maximum 0 refuses a token", "q", std::nullopt, 0},
        {"count at the maximum", "q Q", Inspection{2, false}, 2},
        {"count one past the maximum", "q Q q", std::nullopt, 2},
        {"inline image tokens count against the maximum", inlineImage, std::nullopt, 10},
        {"inline image at the maximum", inlineImage, Inspection{11, true}, 11},
    };
    for (const auto& c : cases) EXPECT_EQ(inspected(c.content, c.maximum), c.expected) << c.what;
}

TEST(ContentTokenBudget, FindsTheEndsOfLiteralsAndInlineImages) {
    const auto never = PDFCompressionCancellationContext::disabled();
    const std::string literal = R"(x (a\)(b)c) y)";
    // The literal opens at 2, the escaped parenthesis at 5 does not close it, and the nested pair
    // ends at 8. The closing one is at 10, and the result is the position after it.
    EXPECT_EQ(PDFContentTokenBudget::endOfLiteral(bytesOf(literal), 2, never), 11u);
    // The backslash is the last byte, so the literal has neither an escaped character nor an end.
    EXPECT_EQ(PDFContentTokenBudget::endOfLiteral(bytesOf(std::string("(a\\")), 0, never), std::nullopt);

    const std::string image = "BI /W 1 ID \x01\x02 EI Q";
    PDFContentTokenAllowance allowance{0, kNoLimit};
    // The search starts at 2, just after BI, which is why BI is missing from the count. EI stands
    // at 14 and 15, and 16 is the position after it.
    EXPECT_EQ(PDFContentTokenBudget::endOfInlineImage(bytesOf(image), 2, never, allowance), 16u);
    EXPECT_EQ(allowance.count, 4) << "/W, 1, ID and EI";
}

TEST(ContentTokenBudget, AsksForCancellationOncePer4096Bytes) {
    const std::string piece = "1 0 0 1 10 20 cm (text) Tj ";
    std::string content;
    while (content.size() + piece.size() <= (1u << 20)) content += piece;
    // Only pads with blanks, since the loop stops before passing the size. No piece is cut, so no
    // literal is left open at the end.
    content.resize(1u << 20, ' ');
    int asked = 0;
    const PDFCompressionCancellationContext counting([&asked] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(PDFContentTokenBudget::inspect(bytesOf(content), kNoLimit, counting));
    // 1,048,576 bytes divided by 4096 are 256 questions.
    EXPECT_EQ(asked, 256);

    int answered = 0;
    // The first true answer is the fourth, so the inspection is refused with most of the bytes
    // unread.
    const PDFCompressionCancellationContext cancelledLater([&answered] { return ++answered > 3; });
    EXPECT_FALSE(PDFContentTokenBudget::inspect(bytesOf(content), kNoLimit, cancelledLater));
    EXPECT_EQ(answered, 4) << "the lexer stops at the first cancelled answer";
}

}  // namespace
}  // namespace media_compression
