// Content-stream bytes from outside, with the token maximum taken from the
// first two bytes: the lexer's positions stay within the input, its tokens
// never overlap or go backwards, and no count passes the maximum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media_compression/pdf_content_token_budget.hpp"

namespace {

// Aborts in every build, where an assert would vanish under NDEBUG.
void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    if (size < 2) return 0;
    // Low byte first: 0x05 0x01 gives 5 + 256 = 261. The range is 0 to 65535, so a maximum of zero
    // is tried as well.
    const std::int64_t maximum = data[0] | (data[1] << 8);
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    const auto never = PDFCompressionCancellationContext::disabled();

    const auto inspection = PDFContentTokenBudget::inspect(bytes, maximum, never);
    if (inspection) require(inspection->tokenCount >= 0 && inspection->tokenCount <= maximum);

    PDFContentLexer lexer(bytes, maximum, never);
    std::size_t previousEnd = 0;
    std::int64_t tokens = 0;
    while (const auto token = lexer.next()) {
        // Tokens are half-open ranges and never empty; one may begin exactly where the last ended.
        require(token->begin >= previousEnd && token->begin < token->end && token->end <= bytes.size());
        previousEnd = token->end;
        ++tokens;
    }
    // The lexer's count may stand one above the maximum, and may exceed the tokens it handed out.
    require(lexer.tokenCount() <= maximum + 1 && tokens <= lexer.tokenCount());
    require(lexer.refused() == !inspection.has_value());

    for (std::size_t position = 0; position < bytes.size(); ++position) {
        if (bytes[position] == '(') {
            // Tried at every parenthesis, whatever surrounds it. The end lies one past the closing
            // one: "()" at 0 gives 2.
            const auto end = PDFContentTokenBudget::endOfLiteral(bytes, position, never);
            if (end) require(*end > position && *end <= bytes.size() && bytes[*end - 1] == ')');
        }
        if (position + 1 < bytes.size() && bytes[position] == 'B' && bytes[position + 1] == 'I') {
            // A new allowance for each BI, so one image's tokens do not count against the next.
            PDFContentTokenAllowance allowance{0, maximum};
            const auto end = PDFContentTokenBudget::endOfInlineImage(bytes, position + 2, never, allowance);
            if (end) require(*end > position + 2 && *end <= bytes.size() && allowance.count <= maximum);
        }
    }
    return 0;
}
