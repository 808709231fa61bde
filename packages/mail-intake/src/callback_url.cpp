/*
 * Splits a callback URL into its parts with libcurl's URL parser, and a query string into name and
 * value pairs. The query leaves callbackURLParts still percent-encoded; callbackQueryItems cuts at
 * "&" and "=" first and decodes afterwards, so an encoded separator stays inside its name or
 * value. Malformed input yields nothing rather than a partial result.
 */
#include "callback_url.hpp"

#include <curl/curl.h>

#include <memory>

namespace mail_intake {

namespace {

struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl allocates the text, so it is copied and given back with curl_free. With flags 0 no
// default port is filled in: a port the URL does not write comes out as none.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A "%" without two hexadecimal digits after it fails the whole text. "%2B" gives 2 * 16 + 11 =
// 43, a "+"; a bare "+" stays as it is.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(static_cast<unsigned char>(high * 16 + low)));
        i += 2;
    }
    return decoded;
}

}  // namespace

std::optional<CallbackURLParts> callbackURLParts(const std::string& url) {
    const std::unique_ptr<CURLU, URLDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(parsed.get(), CURLUPART_SCHEME);
    auto host = part(parsed.get(), CURLUPART_HOST);
    auto path = part(parsed.get(), CURLUPART_PATH);
    if (!scheme || !host || !path) return std::nullopt;
    return CallbackURLParts{.scheme = std::move(*scheme),
                            .host = std::move(*host),
                            .port = part(parsed.get(), CURLUPART_PORT),
                            .path = std::move(*path),
                            .query = part(parsed.get(), CURLUPART_QUERY)};
}

// Repeated names are all kept, in the query's order, so a caller can notice duplicates.
std::optional<std::vector<CallbackQueryItem>> callbackQueryItems(std::string_view query) {
    std::vector<CallbackQueryItem> items;
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        start = end + 1;
        // Doubled, leading or trailing "&" leave empty items, which are no error.
        if (item.empty()) continue;
        const std::size_t equals = item.find('=');
        // Only the first "=" splits: "a=b=c" gives "a" the value "b=c". Without one, the whole
        // item is the name and the value is none, while "a=" has an empty value.
        auto name = percentDecoded(item.substr(0, equals));
        if (!name) return std::nullopt;
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            value = percentDecoded(item.substr(equals + 1));
            if (!value) return std::nullopt;
        }
        items.push_back({std::move(*name), std::move(value)});
    }
    return items;
}

}  // namespace mail_intake
