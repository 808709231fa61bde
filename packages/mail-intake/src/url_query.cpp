/*
 * Builds a URL query by percent-encoding each name and value and joining the pairs in their given
 * order. Since "&" and "=" inside a text are encoded, the separators stay unambiguous.
 */
#include "mail_intake/url_query.hpp"

namespace mail_intake {

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c)) {
            encoded.push_back(c);
            continue;
        }
        // The unsigned cast keeps the table index in 0 to 15 where char is signed: byte 0xC3
        // becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        encoded.push_back('%');
        encoded.push_back(kHex[byte >> 4]);
        encoded.push_back(kHex[byte & 0x0F]);
    }
    return encoded;
}

std::string queryString(const QueryItems& items) {
    std::string query;
    for (const auto& [name, value] : items) {
        if (!query.empty()) query.push_back('&');
        query.append(percentEncoded(name));
        query.push_back('=');
        query.append(percentEncoded(value));
    }
    return query;
}

}  // namespace mail_intake
