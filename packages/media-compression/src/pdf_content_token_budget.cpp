/*
 * Splits PDF content bytes into tokens, each given as a kind and a pair of positions rather than
 * as a parsed value. PDFContentLexer::next() skips whitespace and comments, spends one unit of the
 * token allowance and then finds the end of the token with the scanning helpers. An inline image
 * comes back as one token, though the tokens within it draw on the same allowance. inspect() runs
 * the lexer to its end and reports the totals. Cancellation and malformed input both show as an
 * absent result, so a caller cannot tell them apart from that result.
 */
#include "media_compression/pdf_content_token_budget.hpp"

#include <array>

namespace media_compression {
namespace {

enum ByteClass : std::uint8_t { kOther = 0, kWhitespace = 1, kDelimiter = 2 };

// There is an entry for each value a byte can have, so kClasses can be indexed by any byte without
// a range check.
constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (const int byte : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) classes[static_cast<std::size_t>(byte)] = kWhitespace;
    for (const char byte : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        classes[static_cast<std::uint8_t>(byte)] = kDelimiter;
    return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

// 4,096 is a power of two, so the mask keeps the low twelve bits: 8192 & 4095 is 0 and polls,
// while 8193 & 4095 is 1 and does not.
constexpr std::size_t kPollMask = 4096 - 1;

bool whitespace(std::uint8_t byte) { return kClasses[byte] == kWhitespace; }
bool ends(std::uint8_t byte) { return kClasses[byte] != kOther; }

// Asks for cancellation when `position` is a multiple of 4,096; true means
// go on.
bool polled(std::size_t position, const PDFCompressionCancellationContext& cancellation) {
    // The callback runs only when the masked position is zero, which includes position 0. A loop
    // that steps over a byte has to poll for it separately, or a multiple of 4,096 could be passed
    // unseen.
    return (position & kPollMask) != 0 || !cancellation.isCancelled();
}

// Skips a comment whose "%" is at `position`: the result is the position of
// the LF or CR that ends it, or the end of the bytes.
std::optional<std::size_t> endOfComment(std::span<const std::uint8_t> bytes, std::size_t position,
                                        const PDFCompressionCancellationContext& cancellation) {
    // Starts after the "%". The line end is left unread, and the callers then skip it as ordinary
    // whitespace. Absent means cancelled here, since a comment may also end with the bytes.
    for (++position; position < bytes.size(); ++position) {
        if (!polled(position, cancellation)) return std::nullopt;
        if (bytes[position] == '\n' || bytes[position] == '\r') break;
    }
    return position;
}

// The end of a run of bytes that are neither whitespace nor delimiters,
// starting at `position`.
std::optional<std::size_t> endOfRun(std::span<const std::uint8_t> bytes, std::size_t position,
                                    const PDFCompressionCancellationContext& cancellation) {
    // The run may be empty, in which case `position` comes back unchanged: a "/" followed by a
    // space gives a name token of one byte.
    for (; position < bytes.size() && !ends(bytes[position]); ++position)
        if (!polled(position, cancellation)) return std::nullopt;
    return position;
}

// The position after the ">" that ends a hexadecimal string whose "<" is at
// `position`.
std::optional<std::size_t> endOfHex(std::span<const std::uint8_t> bytes, std::size_t position,
                                    const PDFCompressionCancellationContext& cancellation) {
    // The bytes between the brackets are not checked for being hexadecimal digits. Only a missing
    // ">" or cancellation gives an absent result.
    for (++position; position < bytes.size(); ++position) {
        if (!polled(position, cancellation)) return std::nullopt;
        if (bytes[position] == '>') return position + 1;
    }
    return std::nullopt;
}

// The length must be exactly two, so "BIT" does not match "BI". Neither does the name "/BI",
// because its token includes the slash.
bool isRegular(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end, char first, char second) {
    return end - begin == 2 && bytes[begin] == first && bytes[begin + 1] == second;
}

}  // namespace

namespace PDFContentTokenBudget {

bool isWhitespace(std::uint8_t byte) { return whitespace(byte); }
bool isDelimiter(std::uint8_t byte) { return kClasses[byte] == kDelimiter; }

// `after` is the position of the opening parenthesis, which is why the depth starts at 1. For
// "(a(b)c)" at position 0 the depth goes to 2 at position 2, to 1 at position 4 and to 0 at
// position 6, and the result is 7. Bytes that run out before depth 0 give an absent result.
std::optional<std::size_t> endOfLiteral(std::span<const std::uint8_t> bytes, std::size_t after,
                                        const PDFCompressionCancellationContext& cancellation) {
    std::size_t depth = 1;
    for (std::size_t position = after + 1; position < bytes.size(); ++position) {
        if (!polled(position, cancellation)) return std::nullopt;
        switch (bytes[position]) {
        case '\\':
            ++position;  // the next byte is literal
            // The loop never visits the escaped byte itself, so its position is polled here.
            // Skipping it keeps "\(" and "\)" from changing the depth.
            if (position < bytes.size() && !polled(position, cancellation)) return std::nullopt;
            break;
        case '(':
            ++depth;
            break;
        case ')':
            if (--depth == 0) return position + 1;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// `after` is the position just past "BI", and the result is the position just past "EI". The
// dictionary is read token by token until "ID", then one separator is taken, and then the data is
// searched for its end mark.
std::optional<std::size_t> endOfInlineImage(std::span<const std::uint8_t> bytes, std::size_t after,
                                            const PDFCompressionCancellationContext& cancellation,
                                            PDFContentTokenAllowance& allowance) {
    // The dictionary, up to the regular token "ID".
    std::size_t position = after;
    for (;;) {
        if (position >= bytes.size()) return std::nullopt;
        if (!polled(position, cancellation)) return std::nullopt;
        const std::uint8_t byte = bytes[position];
        if (whitespace(byte)) {
            ++position;
            continue;
        }
        if (byte == '%') {
            const auto end = endOfComment(bytes, position, cancellation);
            if (!end) return std::nullopt;
            position = *end;
            continue;
        }
        // Charged once per token, before its end is known; whitespace and comments have gone round
        // the loop by now and cost nothing.
        if (!allowance.consume()) return std::nullopt;
        std::optional<std::size_t> end;
        bool isID = false;
        switch (byte) {
        case '(':
            end = endOfLiteral(bytes, position, cancellation);
            break;
        case '/':
            // A name is scanned here and not in the default case, so a dictionary key "/ID" leaves
            // isID false and does not start the image data.
            end = endOfRun(bytes, position + 1, cancellation);
            break;
        case '<':
        case '>':
            if (position + 1 < bytes.size() && bytes[position + 1] == byte) {
                end = position + 2;
                // The second byte of "<<" or ">>" is jumped over, so its position is polled here.
                if (!polled(position + 1, cancellation)) return std::nullopt;
            } else if (byte == '<') {
                end = endOfHex(bytes, position, cancellation);
            } else {
                end = position + 1;
            }
            break;
        case '[':
        case ']':
        case '{':
        case '}':
            end = position + 1;
            break;
        default:
            if (kClasses[byte] == kDelimiter) return std::nullopt;  // a stray ")": an empty token
            end = endOfRun(bytes, position + 1, cancellation);
            if (end) isID = isRegular(bytes, position, *end, 'I', 'D');
            break;
        }
        if (!end) return std::nullopt;
        position = *end;
        if (isID) break;
    }

    // Exactly one whitespace byte after "ID"; CR LF is one separator.
    if (position >= bytes.size() || !whitespace(bytes[position])) return std::nullopt;
    if (!polled(position, cancellation)) return std::nullopt;
    if (bytes[position] == '\r' && position + 1 < bytes.size() && bytes[position + 1] == '\n') {
        ++position;
        if (!polled(position, cancellation)) return std::nullopt;
    }
    // With no data at all, as in "ID EI", the search starts right at "EI", and the separator
    // serves as the whitespace before it. dataStart is at least 1, so reading bytes[s - 1] stays
    // within the bytes.
    const std::size_t dataStart = position + 1;
    if (bytes.size() < dataStart + 2) return std::nullopt;

    // The first "EI" with whitespace before it and whitespace or the end of
    // the bytes after it.
    for (std::size_t s = dataStart; s + 2 <= bytes.size(); ++s) {
        if (!polled(s, cancellation)) return std::nullopt;
        if (bytes[s] == 'E' && bytes[s + 1] == 'I' && whitespace(bytes[s - 1]) &&
            (s + 2 == bytes.size() || whitespace(bytes[s + 2]))) {
            // "EI" costs one unit as well, like the tokens of the dictionary.
            if (!allowance.consume()) return std::nullopt;
            return s + 2;
        }
    }
    return std::nullopt;
}

std::optional<Inspection> inspect(std::span<const std::uint8_t> bytes, std::int64_t maximum,
                                  const PDFCompressionCancellationContext& cancellation) {
    PDFContentLexer lexer(bytes, maximum, cancellation);
    // next() returns an absent token both at the end and on refusal, so refused() has to be asked
    // after the loop before the totals can be used.
    while (lexer.next()) {
    }
    if (lexer.refused()) return std::nullopt;
    return Inspection{lexer.tokenCount(), lexer.containsInlineImage()};
}

}  // namespace PDFContentTokenBudget

// Returns the next token as the half-open range from begin to end. Each pass moves position_
// forward by at least one byte, so the loop ends.
std::optional<PDFContentToken> PDFContentLexer::next() {
    using Kind = PDFContentToken::Kind;
    const std::size_t size = bytes_.size();
    while (position_ < size) {
        if (!polled(position_, cancellation_)) return refuse();
        const std::size_t begin = position_;
        const std::uint8_t byte = bytes_[begin];
        if (whitespace(byte)) {
            ++position_;
            continue;
        }
        if (byte == '%') {
            const auto end = endOfComment(bytes_, begin, cancellation_);
            if (!end) return refuse();
            position_ = *end;
            continue;
        }
        // One unit is spent before the token is scanned, so an exhausted allowance stops the lexer
        // ahead of a long string or image.
        if (!allowance_.consume()) return refuse();
        Kind kind = Kind::regular;
        std::optional<std::size_t> end;
        switch (byte) {
        case '[':
            kind = Kind::arrayOpen;
            end = begin + 1;
            break;
        case ']':
            kind = Kind::arrayClose;
            end = begin + 1;
            break;
        case '{':
            kind = Kind::braceOpen;
            end = begin + 1;
            break;
        case '}':
            kind = Kind::braceClose;
            end = begin + 1;
            break;
        case '(':
            kind = Kind::literalString;
            end = PDFContentTokenBudget::endOfLiteral(bytes_, begin, cancellation_);
            break;
        case '<':
            if (begin + 1 < size && bytes_[begin + 1] == '<') {
                if (!polled(begin + 1, cancellation_)) return refuse();
                kind = Kind::dictionaryOpen;
                end = begin + 2;
            } else if (begin + 1 == size) {
                // The kind stays regular here, as it does for a ">" that has no partner.
                end = begin + 1;  // a lone "<" at the end
            } else {
                kind = Kind::hexString;
                end = endOfHex(bytes_, begin, cancellation_);
            }
            break;
        case '>':
            if (begin + 1 < size && bytes_[begin + 1] == '>') {
                if (!polled(begin + 1, cancellation_)) return refuse();
                kind = Kind::dictionaryClose;
                end = begin + 2;
            } else {
                end = begin + 1;
            }
            break;
        default:
            // The first byte always belongs to the token, so "/" starts a
            // name and a stray ")" is a token of its own.
            end = endOfRun(bytes_, begin + 1, cancellation_);
            // The whole image is taken at once so that its binary data is never read as tokens.
            // "BI /W 1 ID x EI" returns one token but spends five units: "BI" above, then "/W",
            // "1", "ID" and "EI" in endOfInlineImage().
            if (end && isRegular(bytes_, begin, *end, 'B', 'I')) {
                end = PDFContentTokenBudget::endOfInlineImage(bytes_, *end, cancellation_, allowance_);
                if (!end) return refuse();
                kind = Kind::inlineImage;
                containsInlineImage_ = true;
            }
            break;
        }
        if (!end) return refuse();
        position_ = *end;
        return PDFContentToken{kind, begin, *end};
    }
    return std::nullopt;
}

}  // namespace media_compression
