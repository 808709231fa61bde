#pragma once
// Whether a build may update itself: an https feed on a named host without
// credentials, and a public key that is exactly 32 bytes of strict Base64.
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

#include "app_updater/info_dictionary.hpp"

namespace app_updater {

// A URL the updater may fetch: it parses strictly, its scheme is "https"
// exactly as written, it names a host and carries no user or password.
std::optional<QUrl> httpsURL(std::string_view text);

class UpdateConfiguration {
public:
    // None at the first broken rule: the feed must be text that parses as a
    // URL of the scheme "https" exactly as written, with a host and no user
    // or password; the key must be text that decodes to 32 bytes.
    static std::optional<UpdateConfiguration> make(const InfoDictionary& info);

    const QUrl& feedURL() const noexcept { return feedURL_; }
    // As written in the dictionary.
    const std::string& publicKey() const noexcept { return publicKey_; }

    friend bool operator==(const UpdateConfiguration&, const UpdateConfiguration&) = default;

private:
    UpdateConfiguration(QUrl feedURL, std::string publicKey)
        : feedURL_(std::move(feedURL)), publicKey_(std::move(publicKey)) {}

    QUrl feedURL_;
    std::string publicKey_;
};

}  // namespace app_updater
