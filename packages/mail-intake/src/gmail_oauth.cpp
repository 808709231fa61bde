/*
 * Signs a user in to Gmail through the browser with PKCE and a loopback redirect, then keeps an
 * access token available. connect opens a LoopbackCallback, builds an OAuthAttempt around its
 * address, opens the authorization URL and trades the returned code for tokens. accessToken
 * answers from the credential store and refreshes when expiry is near. Both send their form
 * through tokenRequest, which checks the reply, and save only after it returns. The busy_ flag,
 * guarded by mutex_, admits one of them at a time, and disconnect refuses while it is set.
 */
#include "mail_intake/gmail_oauth.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "callback_url.hpp"
#include "mail_intake/gmail_endpoints.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/response_decoding.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;

[[noreturn]] void fail(Case errorCase) { throw MailIntakeError(errorCase); }

// 32 bytes encode to 44 base64 characters, the last of them padding, so base64URL yields 43: the
// shortest code verifier PKCE accepts. Fewer bytes would make the verifier too short.
constexpr std::size_t kRandomBytes = 32;
// One day. tokenRequest accepts a lifetime of exactly this length and refuses a longer one.
constexpr double kLongestLifetimeSeconds = 86'400;

// Encodes with the ordinary alphabet first, then swaps the two characters that have a meaning of
// their own in URLs and drops the padding. The bytes may hold zeros, since the view carries its
// length.
std::string base64URL(std::string_view bytes) {
    std::string text = support::base64Encode(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    std::erase(text, '=');
    return text;
}

// Length, suffix and alphabet must all hold; an ID of exactly the maximum length passes. The
// alphabet leaves out blanks, "&", "%" and other characters that would need escaping in a query or
// form.
bool isValidClientID(std::string_view clientID) {
    if (clientID.size() > GmailOAuth::kMaximumClientIDLength) return false;
    if (!clientID.ends_with(gmail_endpoints::kDesktopClientIDSuffix)) return false;
    return std::all_of(clientID.begin(), clientID.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

void checkClientID(const GmailOAuthConfiguration& configuration) {
    if (!isValidClientID(configuration.clientID)) fail(Case::configurationMissing);
}

// Changes A to Z only and does not consult the locale, so "Bearer" and "BEARER" compare equal to
// "bearer" whatever locale the process runs in.
std::string asciiLowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The token endpoint's reply; other fields are ignored.
struct TokenResponse {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    double expiresIn = 0;
    std::string tokenType;
    std::optional<std::string> scope;

    // The access token, lifetime and type must be present with the right type. The refresh token
    // and scope may be missing, and tokenRequest decides when that is acceptable.
    static TokenResponse fromJson(support::Json json) {
        support::requireObject(json, "TokenResponse");
        return TokenResponse{
            .accessToken = support::requireString(json, "access_token"),
            .refreshToken = support::optionalString(json, "refresh_token"),
            .expiresIn = support::requireDouble(json, "expires_in"),
            .tokenType = support::requireString(json, "token_type"),
            .scope = support::optionalString(json, "scope"),
        };
    }
};

// Splits on blanks and gathers the words in a set, so order, repeats and extra blanks do not
// matter: the read-only scope written twice still passes, while that scope plus another, or an
// empty string, fails.
bool grantsExactlyReadOnly(std::string_view scope) {
    std::set<std::string_view> words;
    std::size_t start = 0;
    while (start <= scope.size()) {
        // find gives npos for the last word; min turns that into the end of the text. For "a  b"
        // the ends are 1, 2 and 4, and the second word is empty and skipped.
        const std::size_t end = std::min(scope.find(' ', start), scope.size());
        if (end > start) words.insert(scope.substr(start, end - start));
        start = end + 1;
    }
    return words.size() == 1 && *words.begin() == gmail_endpoints::kReadOnlyScope;
}

}  // namespace

// RAND_bytes takes its count as an int, so the range is tested before the cast; a larger count
// reports failure without touching the buffer.
bool GmailOAuthEnvironment::defaultRandomBytes(unsigned char* bytes, std::size_t count) {
    return count <= static_cast<std::size_t>(INT32_MAX) && RAND_bytes(bytes, static_cast<int>(count)) == 1;
}

// The S256 challenge is built from the 32 raw digest bytes, not from their hex text. The verifier
// itself is sent only later, with the code, so the server can match the two.
std::string codeChallenge(std::string_view codeVerifier) {
    support::Sha256 hash;
    hash.update(codeVerifier);
    const auto digest = hash.finish();
    return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A missing source or one that reports failure ends the attempt; otherwise the zero-filled buffer
// would be encoded and give a predictable state or verifier.
std::string OAuthAttempt::random(const RandomBytes& source) {
    std::array<unsigned char, kRandomBytes> bytes{};
    if (!source || !source(bytes.data(), bytes.size())) fail(Case::authorizationDenied);
    return base64URL(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Carries the state that code later demands back and only the challenge of the verifier. Offline
// access with a consent prompt asks for a refresh token, without which tokenRequest refuses a
// first sign-in.
std::string OAuthAttempt::authorizationURL(std::string_view clientID) const {
    const QueryItems items = {
        {"client_id", std::string(clientID)},
        {"redirect_uri", redirectURI},
        {"response_type", "code"},
        {"scope", std::string(gmail_endpoints::kReadOnlyScope)},
        {"state", state},
        {"code_challenge_method", "S256"},
        {"code_challenge", codeChallenge(codeVerifier)},
        {"access_type", "offline"},
        {"prompt", "consent"},
    };
    std::string url = std::string(gmail_endpoints::kAuthorizationOrigin) +
                      std::string(gmail_endpoints::kAuthorizationPath) + "?" + queryString(items);
    if (!callbackURLParts(url)) fail(Case::configurationMissing);
    return url;
}

// Accepts only a callback to this attempt's own address, checking address, state, error and code
// in that order, and returns the code decoded from the query. Each failed check ends in
// authorizationDenied.
std::string OAuthAttempt::code(const std::string& callback) const {
    const auto parts = callbackURLParts(callback);
    if (!parts || parts->scheme != "http" || parts->host != "127.0.0.1" || parts->path != "/oauth2callback")
        fail(Case::authorizationDenied);
    // The port changes with each listener, so it is compared with the one in redirectURI rather
    // than with a constant.
    const auto redirect = callbackURLParts(redirectURI);
    if (!redirect || redirect->port != parts->port) fail(Case::authorizationDenied);
    const auto items = callbackQueryItems(parts->query.value_or(""));
    if (!items || items->empty()) fail(Case::authorizationDenied);

    // Collects all items of a name, so that a repeated parameter can be refused instead of one of
    // its values being picked.
    const auto named = [&](std::string_view name) {
        std::vector<const CallbackQueryItem*> found;
        for (const auto& item : *items)
            if (item.name == name) found.push_back(&item);
        return found;
    };
    // The state must occur exactly once and match before the error or code is looked at, which
    // ties the reply to this attempt.
    const auto states = named("state");
    if (states.size() != 1 || !states.front()->value || *states.front()->value != state)
        fail(Case::authorizationDenied);
    if (!named("error").empty()) fail(Case::authorizationDenied);
    const auto codes = named("code");
    if (codes.size() != 1 || !codes.front()->value || codes.front()->value->empty() ||
        codes.front()->value->size() > GmailOAuth::kMaximumCodeLength)
        fail(Case::authorizationDenied);
    return *codes.front()->value;
}

// Takes the busy flag for one operation and gives it back on every exit.
class GmailOAuth::BusyScope {
public:
    // The mutex is held only while the flag changes, not during the operation. If another
    // operation is running, the throw leaves the constructor unfinished, so no destructor runs and
    // the other's flag stays set.
    explicit BusyScope(GmailOAuth& owner) : owner_(owner) {
        const std::lock_guard lock(owner_.mutex_);
        if (owner_.busy_) fail(Case::busy);
        owner_.busy_ = true;
    }
    ~BusyScope() {
        const std::lock_guard lock(owner_.mutex_);
        owner_.busy_ = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    GmailOAuth& owner_;
};

GmailOAuth::GmailOAuth(MailHTTPTransport& http, GmailCredentialStore& credentials, OpenURL openURL,
                       GmailOAuthEnvironment environment)
    : http_(http), credentials_(credentials), openURL_(std::move(openURL)), environment_(std::move(environment)) {}

bool GmailOAuth::isBusy() const {
    const std::lock_guard lock(mutex_);
    return busy_;
}

// Blocks until the browser calls back, a deadline passes or stop is requested. Stored credentials
// are replaced only by the final save, so an attempt that fails earlier leaves them as they were.
void GmailOAuth::connect(const GmailOAuthConfiguration& configuration, std::stop_token stop) {
    checkClientID(configuration);
    const BusyScope busy(*this);
    // Declared after the busy scope: the socket is closed before busy clears.
    LoopbackCallback listener(environment_.deadlines);
    OAuthAttempt attempt;
    // The verifier and state are drawn separately because the state travels through the browser,
    // while the verifier must stay here until the code is exchanged.
    attempt.codeVerifier = OAuthAttempt::random(environment_.random);
    attempt.state = OAuthAttempt::random(environment_.random);
    attempt.redirectURI = listener.redirectURI();
    const std::string url = attempt.authorizationURL(configuration.clientID);
    if (!openURL_ || !openURL_(url)) fail(Case::authorizationDenied);
    const std::string callback = listener.receive(stop);
    // One callback is all an attempt takes, so the port is given up before the token request
    // starts.
    listener.close();
    const std::string code = attempt.code(callback);
    const GmailTokens tokens = tokenRequest(configuration,
                                            {{"grant_type", "authorization_code"},
                                             {"code", code},
                                             {"redirect_uri", attempt.redirectURI},
                                             {"code_verifier", attempt.codeVerifier}},
                                            std::nullopt, std::move(stop));
    credentials_.save(tokens, configuration.clientID);
}

// Returns the stored token while more than the refresh margin remains; with exactly the margin
// left it refreshes. The refreshed tokens are saved before the new access token is handed out.
std::string GmailOAuth::accessToken(const GmailOAuthConfiguration& configuration, std::stop_token stop) {
    checkClientID(configuration);
    const BusyScope busy(*this);
    const auto stored = credentials_.load(configuration.clientID);
    if (!stored) fail(Case::credentialsUnavailable);
    if (stored->expiresAt.secondsSinceReferenceDate >
        environment_.now().secondsSinceReferenceDate + kRefreshMarginSeconds)
        return stored->accessToken;

    GmailOAuthConfiguration refresh = configuration;
    // A secret in the configuration wins; otherwise the one saved with the tokens is used, so a
    // caller need not supply it again for each refresh.
    if (refresh.clientSecret.empty()) refresh.clientSecret = stored->clientSecret.value_or("");
    const GmailTokens tokens = tokenRequest(
        refresh, {{"grant_type", "refresh_token"}, {"refresh_token", stored->refreshToken}}, stored->refreshToken,
        std::move(stop));
    credentials_.save(tokens, configuration.clientID);
    return tokens.accessToken;
}

void GmailOAuth::disconnect(const GmailOAuthConfiguration& configuration) {
    // Checked and removed under the lock: a sign-in or refresh cannot start
    // between the two.
    const std::lock_guard lock(mutex_);
    // The store is called with the mutex held, so isBusy and new operations wait until the removal
    // returns.
    if (busy_) fail(Case::busy);
    credentials_.remove(configuration.clientID);
}

// Adds the client's fields to the caller's grant, posts the form and checks the reply.
// priorRefresh is none for a first sign-in and the stored refresh token for a refresh; that
// difference decides which reply fields may be missing.
GmailTokens GmailOAuth::tokenRequest(const GmailOAuthConfiguration& configuration, QueryItems values,
                                     const std::optional<std::string>& priorRefresh, std::stop_token stop) {
    values.emplace_back("client_id", configuration.clientID);
    if (!configuration.clientSecret.empty()) values.emplace_back("client_secret", configuration.clientSecret);
    // queryString writes a "+" as "%2B": a bare one would reach the server
    // as a blank.
    std::string body = queryString(values);

    MailHTTPRequest request;
    request.url = std::string(gmail_endpoints::kTokenOrigin) + std::string(gmail_endpoints::kTokenPath);
    if (!callbackURLParts(request.url)) fail(Case::invalidResponse);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = std::move(body);
    request.timeout = kTokenRequestTimeout;
    const MailHTTPResponse response = http_.perform(request, kTokenReplyBytes, std::move(stop));
    // Tested before decoding, so a refused grant is reported as a denial and its error body is
    // never read as a TokenResponse.
    if (response.status == 400) fail(Case::authorizationDenied);
    const auto reply = decodeResponse<TokenResponse>(response);

    if (asciiLowercased(reply.tokenType) != "bearer") fail(Case::authorizationDenied);
    if (reply.accessToken.empty()) fail(Case::authorizationDenied);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused along
    // with zero, negative and overlong lifetimes.
    if (!(reply.expiresIn > 0 && reply.expiresIn <= kLongestLifetimeSeconds)) fail(Case::authorizationDenied);
    // A scope that is present must be exactly the read-only one. A missing scope is accepted only
    // on a refresh, where the grant was checked at sign-in.
    if (reply.scope ? !grantsExactlyReadOnly(*reply.scope) : !priorRefresh) fail(Case::authorizationDenied);
    // A refresh reply may leave the refresh token out, and then the prior one is kept; a new one
    // replaces it.
    const std::optional<std::string> refreshToken = reply.refreshToken ? reply.refreshToken : priorRefresh;
    if (!refreshToken || refreshToken->empty()) fail(Case::authorizationDenied);

    // Expiry is counted from the moment the reply has been checked. The secret is kept for later
    // refreshes; an empty one is stored as empty, which accessToken treats like none.
    return GmailTokens{.accessToken = reply.accessToken,
                       .refreshToken = *refreshToken,
                       .expiresAt = environment_.now().addingSeconds(reply.expiresIn),
                       .clientSecret = configuration.clientSecret};
}

}  // namespace mail_intake
