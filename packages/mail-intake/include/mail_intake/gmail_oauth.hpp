#pragma once
// The Gmail sign-in: the OAuth authorization-code flow with PKCE (S256) and
// a loopback redirect, for the user's own desktop client. Only the read-only
// scope is asked for and accepted. Tokens live in the credential store under
// the client ID; accessToken refreshes them shortly before they expire.
//
// connect and accessToken exclude each other through a busy flag that
// refuses, never waits; disconnect refuses while either runs. No lock is held
// while the network or the browser is waited for.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail_intake/gmail_credential_store.hpp"
#include "mail_intake/gmail_tokens.hpp"
#include "mail_intake/loopback_callback.hpp"
#include "mail_intake/mail_http.hpp"
#include "mail_intake/url_query.hpp"
#include "support/date.hpp"

namespace mail_intake {

struct GmailOAuthConfiguration {
    std::string clientID;
    // May be empty.
    std::string clientSecret;
};

// Asks the system to open the URL in the user's browser; false when it
// cannot. The application runs it on its GUI thread.
using OpenURL = std::function<bool(const std::string& url)>;
// Fills the bytes from a cryptographically secure source; false on failure.
using RandomBytes = std::function<bool(unsigned char* bytes, std::size_t count)>;

struct GmailOAuthEnvironment {
    std::function<support::Date()> now = &support::Date::now;
    RandomBytes random = defaultRandomBytes;
    LoopbackDeadlines deadlines;

    static bool defaultRandomBytes(unsigned char* bytes, std::size_t count);
};

// One sign-in attempt's values, made fresh for every connect.
struct OAuthAttempt {
    std::string codeVerifier;
    std::string state;
    std::string redirectURI;

    // 32 secure random bytes as 43 characters of unpadded base64url;
    // authorizationDenied when the source fails.
    static std::string random(const RandomBytes& source);
    // The browser address with the nine query items; configurationMissing
    // when no URL can be formed.
    std::string authorizationURL(std::string_view clientID) const;
    // The authorization code of a callback URL; authorizationDenied when the
    // callback is not this attempt's or carries no single usable code.
    std::string code(const std::string& callback) const;
};

// The unpadded base64url SHA-256 of the verifier.
std::string codeChallenge(std::string_view codeVerifier);

class GmailOAuth {
public:
    static constexpr std::int64_t kTokenReplyBytes = 32'768;
    static constexpr std::chrono::seconds kTokenRequestTimeout{60};
    static constexpr double kRefreshMarginSeconds = 60;
    static constexpr std::size_t kMaximumClientIDLength = 256;
    static constexpr std::size_t kMaximumCodeLength = 4'095;

    GmailOAuth(MailHTTPTransport& http, GmailCredentialStore& credentials, OpenURL openURL,
               GmailOAuthEnvironment environment = {});

    // Interactive sign-in; the new tokens are stored on success. Fails with
    // MailIntakeError, or with support::CancellationError on a stop request
    // while the callback is awaited.
    void connect(const GmailOAuthConfiguration& configuration, std::stop_token stop = {});
    // A valid access token, refreshed and stored when it expires within 60 s.
    std::string accessToken(const GmailOAuthConfiguration& configuration, std::stop_token stop = {});
    // Removes the client's stored sign-in; busy while a sign-in or refresh runs.
    void disconnect(const GmailOAuthConfiguration& configuration);

    bool isBusy() const;

private:
    class BusyScope;

    GmailTokens tokenRequest(const GmailOAuthConfiguration& configuration, QueryItems values,
                             const std::optional<std::string>& priorRefresh, std::stop_token stop);

    MailHTTPTransport& http_;
    GmailCredentialStore& credentials_;
    OpenURL openURL_;
    GmailOAuthEnvironment environment_;
    mutable std::mutex mutex_;
    bool busy_ = false;
};

}  // namespace mail_intake
