#pragma once
// The stored sign-in of one OAuth client: what the Secret Service item holds,
// as JSON.
#include <optional>
#include <string>

#include "support/date.hpp"
#include "support/json.hpp"

namespace mail_intake {

struct GmailTokens {
    std::string accessToken;
    std::string refreshToken;
    // Seconds since 2001 in the JSON form, not since 1970.
    support::Date expiresAt;
    // The secret the last token request used; a refresh sends it again when
    // its caller has none. Empty is present, and written.
    std::optional<std::string> clientSecret;

    support::Json toJson() const;
    // Strict: a missing or mistyped token or date throws
    // support::DecodingError; a null secret reads as absent.
    static GmailTokens fromJson(const support::Json& json);

    friend bool operator==(const GmailTokens&, const GmailTokens&) = default;
};

}  // namespace mail_intake
