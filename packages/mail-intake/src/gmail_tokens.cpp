/*
 * Converts GmailTokens to and from the JSON object a credential store keeps; both directions must
 * use the same keys, or saved credentials can no longer be read.
 */
#include "mail_intake/gmail_tokens.hpp"

namespace mail_intake {

support::Json GmailTokens::toJson() const {
    support::Json json = support::Json::object();
    json["accessToken"] = accessToken;
    json["refreshToken"] = refreshToken;
    json["expiresAt"] = support::jsonValue(expiresAt);
    // Left out when there is none, which fromJson reads back as none.
    if (clientSecret) json["clientSecret"] = *clientSecret;
    return json;
}

GmailTokens GmailTokens::fromJson(const support::Json& json) {
    support::requireObject(json, "GmailTokens");
    return GmailTokens{
        .accessToken = support::requireString(json, "accessToken"),
        .refreshToken = support::requireString(json, "refreshToken"),
        .expiresAt = support::requireDate(json, "expiresAt"),
        .clientSecret = support::optionalString(json, "clientSecret"),
    };
}

}  // namespace mail_intake
