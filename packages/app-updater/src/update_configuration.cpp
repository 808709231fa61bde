#include "app_updater/update_configuration.hpp"

#include <QString>

#include <string_view>
#include <utility>

#include "support/json.hpp"

namespace app_updater {
namespace {

// The URL parser lowercases the scheme; the feed must say "https" itself.
bool schemeIsExactlyHTTPS(std::string_view text) {
    const auto colon = text.find(':');
    return colon != std::string_view::npos && text.substr(0, colon) == "https";
}

// "https://@host/" carries an empty user, which the parser drops; any "@"
// in the authority is a credential of some kind.
bool authorityNamesUser(std::string_view text) {
    const auto start = text.find("//");
    if (start == std::string_view::npos) return false;
    const auto authority = text.substr(start + 2, text.find_first_of("/?#", start + 2) - (start + 2));
    return authority.find('@') != std::string_view::npos;
}

}  // namespace

std::optional<QUrl> httpsURL(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) return std::nullopt;
    if (!schemeIsExactlyHTTPS(text)) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || authorityNamesUser(text)) return std::nullopt;
    return url;
}

std::optional<UpdateConfiguration> UpdateConfiguration::make(const InfoDictionary& info) {
    const std::string* feed = infoText(info, kFeedURLKey);
    if (!feed) return std::nullopt;
    std::optional<QUrl> url = httpsURL(*feed);
    if (!url) return std::nullopt;

    const std::string* key = infoText(info, kPublicKeyKey);
    if (!key) return std::nullopt;
    // Strict: no whitespace, line breaks or padding out of place.
    const auto decoded = support::base64Decode(*key);
    if (!decoded || decoded->size() != 32) return std::nullopt;
    return UpdateConfiguration(std::move(*url), *key);
}

}  // namespace app_updater
