/*
 * Plays the authorization and token endpoints of a sign-in that uses PKCE. A valid authorization
 * request stores a grant under a fresh code and redirects with that code; a token form must then
 * present the code with the verifier, redirect URI and client ID that fit the grant, or else the
 * current refresh token. Refusals are recorded under the name of the first check that failed, so
 * that a test can tell which one it was. The endpoints, setters and getters share their state
 * under one mutex. What a test sets through a setter therefore counts from the next request that
 * takes the lock.
 */
#include "fake_google/fake_oauth_provider.hpp"

#include <set>

#include "fake_google/fake_google.hpp"
#include "mail_intake/gmail_endpoints.hpp"
#include "mail_intake/url_query.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace mail_intake::testing {

namespace {

using support::Json;
using support::testing::HttpsReply;
using support::testing::HttpsRequest;
using Items = std::vector<std::pair<std::string, std::string>>;

HttpsReply oauthError(int status, std::string_view error) {
    HttpsReply reply = HttpsReply::text(status, support::encodeJson(Json{{"error", error}}));
    reply.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    return reply;
}

// Gives the value of a name that occurs exactly once. A missing name and a repeated one both give
// nullopt, so "code=a&code=b" reads as if there were no code, and the checks below need no case of
// their own for duplicates.
std::optional<std::string> single(const Items& items, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : items) {
        if (key != name) continue;
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

// The S256 challenge for a verifier: SHA-256, then base64url without padding. The 32 digest bytes
// fill 42 characters of 6 bits and part of a 43rd, which is why isBase64URL43 asks for 43.
std::string s256(std::string_view verifier) {
    support::Sha256 hash;
    hash.update(verifier);
    const auto digest = hash.finish();
    std::string text = base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    std::erase(text, '=');
    return text;
}

// Checks length and alphabet alone, so any 43 characters of the base64url alphabet pass, whether
// or not they encode a digest. Padding fails, since "=" is not in the alphabet.
bool isBase64URL43(const std::string& text) {
    return text.size() == 43 && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                                    std::string::npos;
}

}  // namespace

// Checks the request before taking the lock, since the checks read nothing shared, then records
// either the failure or the grant. The first failing check names the failure, and later ones are
// not looked at.
HttpsReply FakeOAuthProvider::authorize(const HttpsRequest& request) {
    const Items items = decodedQuery(request.query());
    const std::set<std::string> expectedNames = {"client_id", "redirect_uri", "response_type",
                                                 "scope", "state", "code_challenge_method",
                                                 "code_challenge", "access_type", "prompt"};
    std::set<std::string> names;
    for (const auto& item : items) names.insert(item.first);
    std::string failure;
    // An absent or repeated item becomes an empty string, which every comparison below refuses.
    const auto value = [&](std::string_view name) { return single(items, name).value_or(""); };
    // The count and the set are both needed: the set alone would hide a repeated name, and the
    // count alone would let an unknown name stand in for a missing one.
    if (items.size() != 9 || names != expectedNames) failure = "query items";
    else if (value("response_type") != "code") failure = "response_type";
    else if (value("scope") != gmail_endpoints::kReadOnlyScope) failure = "scope";
    else if (value("code_challenge_method") != "S256") failure = "code_challenge_method";
    else if (value("access_type") != "offline") failure = "access_type";
    else if (value("prompt") != "consent") failure = "prompt";
    else if (!isBase64URL43(value("code_challenge"))) failure = "code_challenge";
    else if (!isBase64URL43(value("state"))) failure = "state";
    else if (!value("redirect_uri").starts_with("http://127.0.0.1:")) failure = "redirect_uri";

    const std::lock_guard lock(mutex_);
    if (!failure.empty()) {
        authorizationFailures_.push_back(failure);
        return oauthError(400, "invalid_request");
    }
    // A code set by the test is used up by one request; the exchange empties nextCode_. The
    // counter moves for generated codes alone, so the first of those is "4/fake-code-1" even after
    // a set one.
    std::string code = nextCode_ ? *std::exchange(nextCode_, std::nullopt) : "4/fake-code-" + std::to_string(++issued_);
    grants_[code] = Grant{value("code_challenge"), value("redirect_uri"), value("client_id")};
    // The callback runs while mutex_ is held, so it must not call back into this provider: the
    // mutex is not recursive.
    const std::string query = callbackQuery_ ? callbackQuery_(code, value("state"))
                                             : queryString({{"code", code}, {"state", value("state")}});
    return HttpsReply::redirect(302, value("redirect_uri") + "?" + query);
}

// Handles both grant types. A form must pass every check before a queued or default reply is
// chosen, so a queued reply is not used up by a refused form.
HttpsReply FakeOAuthProvider::token(const HttpsRequest& request) {
    const Items form = decodedQuery(request.body);
    const auto value = [&](std::string_view name) { return single(form, name); };
    const std::lock_guard lock(mutex_);
    // Recorded before any check, so refused forms count too. The default access token takes its
    // number from this list: a refused form followed by a good one yields "fake-access-token-2".
    tokenForms_.push_back(form);
    // Runs with the lock already held and so writes to tokenFailures_ directly. Each refusal looks
    // the same to the caller; the reason is kept for the test.
    const auto refuse = [&](std::string reason) {
        tokenFailures_.push_back(std::move(reason));
        return oauthError(400, "invalid_grant");
    };
    if (request.method != "POST") return refuse("method");
    if (request.header("Content-Type") != "application/x-www-form-urlencoded") return refuse("content type");
    // Comparing two optionals covers both settings: an expected secret must be there and equal,
    // and where none is expected a form with one is refused.
    if (value("client_secret") != expectedSecret_) return refuse("client_secret");
    const auto clientID = value("client_id");
    if (!clientID) return refuse("client_id");
    const auto grantType = value("grant_type");
    if (grantType == "authorization_code") {
        const auto code = value("code");
        const auto grant = code ? grants_.find(*code) : grants_.end();
        if (grant == grants_.end()) return refuse("code");
        const auto verifier = value("code_verifier");
        if (!verifier || s256(*verifier) != grant->second.challenge) return refuse("code_verifier");
        // Counted as soon as the verifier fits, before the redirect URI and client ID are
        // compared, so a form refused for one of those still adds to the count.
        ++verifiedChallenges_;
        if (value("redirect_uri") != grant->second.redirectURI) return refuse("redirect_uri");
        if (*clientID != grant->second.clientID) return refuse("client_id");
        // A code works once. It is erased after the last check, so a refused form leaves the grant
        // in place for another try, while a queued error reply still uses the code up.
        grants_.erase(grant);
    } else if (grantType == "refresh_token") {
        if (value("refresh_token") != refreshToken_) return refuse("refresh_token");
    } else {
        return refuse("grant_type");
    }
    if (!tokenReplies_.empty()) {
        HttpsReply reply = std::move(tokenReplies_.front());
        tokenReplies_.pop_front();
        return reply;
    }
    Json reply{{"access_token", "fake-access-token-" + std::to_string(tokenForms_.size())},
               {"expires_in", 3599},
               {"scope", gmail_endpoints::kReadOnlyScope},
               {"token_type", "Bearer"}};
    // The refresh token comes with the code exchange; a refresh answers with a new access token
    // alone.
    if (grantType == "authorization_code") reply["refresh_token"] = refreshToken_;
    HttpsReply answer = HttpsReply::text(200, support::encodeJson(reply));
    answer.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    return answer;
}

// An empty function brings back the default query with code and state.
void FakeOAuthProvider::setCallbackQuery(CallbackQuery query) {
    const std::lock_guard lock(mutex_);
    callbackQuery_ = std::move(query);
}

void FakeOAuthProvider::setNextCode(std::string code) {
    const std::lock_guard lock(mutex_);
    nextCode_ = std::move(code);
}

void FakeOAuthProvider::expectClientSecret(std::optional<std::string> secret) {
    const std::lock_guard lock(mutex_);
    expectedSecret_ = std::move(secret);
}

void FakeOAuthProvider::queueTokenReply(HttpsReply reply) {
    const std::lock_guard lock(mutex_);
    tokenReplies_.push_back(std::move(reply));
}

// Takes effect for both directions at once: the next code exchange hands out this token, and a
// refresh with the previous one is refused.
void FakeOAuthProvider::setRefreshToken(std::string token) {
    const std::lock_guard lock(mutex_);
    refreshToken_ = std::move(token);
}

// Returns a copy made under the lock, so a test can read it while requests are still being served.
std::vector<std::string> FakeOAuthProvider::authorizationFailures() const {
    const std::lock_guard lock(mutex_);
    return authorizationFailures_;
}

std::vector<std::string> FakeOAuthProvider::tokenFailures() const {
    const std::lock_guard lock(mutex_);
    return tokenFailures_;
}

std::vector<Items> FakeOAuthProvider::tokenForms() const {
    const std::lock_guard lock(mutex_);
    return tokenForms_;
}

std::size_t FakeOAuthProvider::verifiedChallenges() const {
    const std::lock_guard lock(mutex_);
    return verifiedChallenges_;
}

}  // namespace mail_intake::testing
