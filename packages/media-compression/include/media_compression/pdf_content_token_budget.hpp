#pragma once
// A small lexer for PDF content-stream syntax. It counts tokens up to a
// maximum, recognises inline images and skips their data, in one forward
// pass over the bytes without allocating. The preflight counts with it, and
// the operator scanner reads its tokens, so both always see the same tokens.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "media_compression/pdf_compression_cancellation_context.hpp"

namespace media_compression {

// One token of a content stream: bytes [begin, end) of the lexed buffer. A
// literal string includes its parentheses, a hexadecimal string its angle
// brackets; an inline image runs from "BI" to the end of its "EI".
struct PDFContentToken {
    enum class Kind : std::uint8_t {
        regular,  // numbers, names (with their "/"), keywords and operators
        literalString,
        hexString,
        arrayOpen,
        arrayClose,
        dictionaryOpen,
        dictionaryClose,
        braceOpen,
        braceClose,
        inlineImage,
    };
    Kind kind = Kind::regular;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Tokens read so far against the largest count allowed.
struct PDFContentTokenAllowance {
    std::int64_t count = 0;
    std::int64_t maximum = 0;

    // Counts one token; false once the count passes the maximum.
    bool consume() { return ++count <= maximum; }
};

// Reads the tokens of one buffer in order. Cancellation is asked whenever a
// byte position that is a multiple of 4,096 is reached, position 0 included.
class PDFContentLexer {
public:
    PDFContentLexer(std::span<const std::uint8_t> bytes, std::int64_t maximum,
                    const PDFCompressionCancellationContext& cancellation)
        : bytes_(bytes), allowance_{0, maximum}, cancellation_(cancellation) {}

    // The next token; absent at the end of the bytes, and when the bytes are
    // refused (then `refused()` is true): a malformed token, a count beyond
    // the maximum, or a requested cancellation.
    std::optional<PDFContentToken> next();

    bool refused() const { return refused_; }
    std::int64_t tokenCount() const { return allowance_.count; }
    bool containsInlineImage() const { return containsInlineImage_; }

private:
    std::optional<PDFContentToken> refuse() {
        refused_ = true;
        return std::nullopt;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    PDFContentTokenAllowance allowance_;
    const PDFCompressionCancellationContext& cancellation_;
    bool refused_ = false;
    bool containsInlineImage_ = false;
};

namespace PDFContentTokenBudget {

struct Inspection {
    std::int64_t tokenCount = 0;
    // At least one inline image was recognised and skipped.
    bool containsInlineImage = false;

    friend bool operator==(const Inspection&, const Inspection&) = default;
};

// The tokens of `bytes`, or absent when they are refused (see
// PDFContentLexer::next). Empty bytes give (0, false).
std::optional<Inspection> inspect(std::span<const std::uint8_t> bytes, std::int64_t maximum,
                                  const PDFCompressionCancellationContext& cancellation);

// The position just after the ")" that closes the literal string whose "("
// is at `after`; absent when the string stays open to the end of the bytes
// or cancellation is requested.
std::optional<std::size_t> endOfLiteral(std::span<const std::uint8_t> bytes, std::size_t after,
                                        const PDFCompressionCancellationContext& cancellation);

// The position just after the "EI" that ends the inline image whose "BI"
// token ends at `after`. The dictionary's tokens, "ID" and "EI" are counted
// on `allowance`; the image data are skipped uncounted, up to the first "EI"
// between whitespace (data holding such an "EI" end the image early).
std::optional<std::size_t> endOfInlineImage(std::span<const std::uint8_t> bytes, std::size_t after,
                                            const PDFCompressionCancellationContext& cancellation,
                                            PDFContentTokenAllowance& allowance);

// The byte classes of the PDF standard.
bool isWhitespace(std::uint8_t byte);
bool isDelimiter(std::uint8_t byte);

}  // namespace PDFContentTokenBudget
}  // namespace media_compression
