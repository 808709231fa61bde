/*
 * Turns raw HTTP replies into JSON and base64url text into bytes, reporting bad input as
 * MailIntakeError. The status is judged before the body is parsed. Decoding first checks the text
 * length against the byte cap, then translates, pads and decodes one chunk at a time through the
 * decoder passed in, checking the cap again after each chunk.
 */
#include "mail_intake/response_decoding.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;

// Text is translated and decoded this many characters at a time, so that a
// 10 MiB attachment needs no second full copy of its 14 MB of text.
constexpr std::size_t kChunkCharacters = 64 * 1024;
// Four characters encode three bytes, so a chunk that broke a group of four could not be decoded
// on its own.
static_assert(kChunkCharacters % 4 == 0);

// "-" and "_" become "+" and "/"; every other byte stays itself.
constexpr auto kToStandardAlphabet = [] {
    std::array<char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(static_cast<unsigned char>(i));
    table['-'] = '+';
    table['_'] = '/';
    return table;
}();

}  // namespace

support::Json responseJson(const MailHTTPResponse& response) {
    if (response.status == 401 || response.status == 403) throw MailIntakeError(Case::authorizationDenied);
    if (response.status < 200 || response.status > 299) throw MailIntakeError(Case::invalidResponse);
    try {
        return support::decodeDeepJson(response.data);
    } catch (const support::DecodingError&) {
        throw MailIntakeError(Case::invalidResponse);
    }
}

// Allows one group of four beyond the padded length. For 10 bytes there are 4 groups, so the limit
// is 20 characters.
std::uint64_t base64URLTextLimit(std::int64_t maximumBytes) {
    const auto cap = static_cast<std::uint64_t>(std::max<std::int64_t>(maximumBytes, 0));
    const std::uint64_t groups = cap / 3 + (cap % 3 != 0 ? 1 : 0);
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    if (groups > (kLargest - 4) / 4) return kLargest;
    return 4 * groups + 4;
}

std::string decodedBase64URL(std::string_view text, std::int64_t maximumBytes, Base64Decoder decoder) {
    if (text.size() > base64URLTextLimit(maximumBytes)) throw MailIntakeError(Case::budgetExceeded);
    const auto cap = static_cast<std::uint64_t>(std::max<std::int64_t>(maximumBytes, 0));
    // Rounds up to a multiple of four: 6 characters become 8, while 8 stay 8.
    const std::size_t padded = text.size() + (4 - text.size() % 4) % 4;

    std::string decoded;
    decoded.reserve(padded / 4 * 3);
    std::string chunk;
    for (std::size_t start = 0; start < padded; start += kChunkCharacters) {
        const std::size_t end = std::min(start + kChunkCharacters, padded);
        // The padding is at most three characters and start is a multiple of four below padded, so
        // start lies inside the text.
        const std::string_view piece = text.substr(start, std::min(end, text.size()) - start);
        // Padding belongs to the last group alone, and only the last chunk
        // holds it.
        if (end != padded && piece.find('=') != std::string_view::npos)
            throw MailIntakeError(Case::invalidResponse);
        chunk.assign(piece);
        for (char& c : chunk) c = kToStandardAlphabet[static_cast<unsigned char>(c)];
        // Only the last chunk can be shorter than its range; this supplies the "=" that unpadded
        // text leaves out.
        chunk.resize(end - start, '=');
        const std::optional<std::string> bytes = decoder(chunk);
        if (!bytes) throw MailIntakeError(Case::invalidResponse);
        decoded.append(*bytes);
        if (decoded.size() > cap) throw MailIntakeError(Case::invalidResponse);
    }
    // An empty text skips the loop, so a negative cap has to be refused here; a cap of zero
    // accepts it.
    if (maximumBytes < 0) throw MailIntakeError(Case::invalidResponse);
    return decoded;
}

}  // namespace mail_intake
