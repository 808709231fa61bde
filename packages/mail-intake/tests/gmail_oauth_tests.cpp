/*
 * Drives GmailOAuth through sign-in, token refresh and disconnect, with the fixture's fake browser
 * and provider as the other side. A sign-in leaves through the authorization URL given to the
 * browser, comes back over a loopback redirect and exchanges the code at the token endpoint; a
 * refresh goes to that endpoint directly. The tests arrange replies or browser behaviour, run the
 * call inside endOf, which turns its outcome into a CallEnd, and then look at the store, the forms
 * received, the busy flag and the open descriptors. Store, browser and provider settings outlive a
 * table row, so the loops set them afresh.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "mail_intake/gmail_endpoints.hpp"
#include "oauth_fixture.hpp"
#include "support_testing/descriptors.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;
using support::Json;
using support::testing::HttpsReply;
using namespace std::chrono_literals;
using testing::CallEnd;
using testing::endOf;
using testing::kClientID;

class GmailOAuthTest : public testing::OAuthTest {};

// Decoded query items by name. A repeated name keeps its last value only, so a duplicate shows up
// neither here nor in the size of the map.
std::map<std::string, std::string> itemsOf(const std::string& url) {
    std::map<std::string, std::string> items;
    // Without a '?' find gives npos, and npos + 1 wraps to 0: the whole text is then read as a
    // query.
    for (auto& [name, value] : testing::decodedQuery(url.substr(url.find('?') + 1))) items[name] = value;
    return items;
}

// 43 is the length of 32 bytes in base64 without padding: 256 bits at 6 bits a character make
// 42.67, rounded up. A trailing '=' fails on both the length and the alphabet, as do '+' and '/'
// on the alphabet.
bool isUnpaddedBase64URL(const std::string& text) {
    return text.size() == 43 &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
               std::string::npos;
}

// Returns the first value under the name. None means the field was not sent, which the tests keep
// apart from a field sent empty.
std::optional<std::string> formValue(const std::vector<std::pair<std::string, std::string>>& form,
                                     std::string_view name) {
    for (const auto& [key, value] : form)
        if (key == name) return value;
    return std::nullopt;
}

// The complete good path: what the browser is sent to, what the token endpoint receives, what is
// stored, and that the listener is gone afterwards.
TEST_F(GmailOAuthTest, ConnectSignsInWithPKCEAndStoresTheTokens) {
    google.oauth().expectClientSecret("geheim");
    // Taken before connect opens its listener and connections, so the comparison at the end finds
    // any that stay open.
    const int descriptorsBefore = support::testing::openDescriptorCount();
    const auto started = support::Date::now();
    ASSERT_TRUE(endOf([&] { oauth->connect(configuration("geheim")); }).ok()) << ::testing::PrintToString(google.oauth().tokenFailures());
    browser->finish();

    const auto stored = store.load(kClientID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, testing::kFakeRefreshToken);
    EXPECT_EQ(stored->clientSecret, "geheim");
    // The start is read before connect, so the expiry is due about 3599 s after it. Two seconds
    // either way absorb the time the sign-in itself takes.
    EXPECT_GE(stored->expiresAt.secondsSinceReferenceDate, started.secondsSinceReferenceDate + 3599 - 2);
    EXPECT_LE(stored->expiresAt.secondsSinceReferenceDate, started.secondsSinceReferenceDate + 3599 + 2);
    EXPECT_EQ(google.oauth().verifiedChallenges(), 1u);
    EXPECT_TRUE(google.oauth().authorizationFailures().empty());

    const std::string url = browser->authorizationURL();
    EXPECT_TRUE(url.starts_with("https://accounts.google.com/o/oauth2/v2/auth?")) << url;
    const auto items = itemsOf(url);
    // Nine is the number of names checked below. at() throws for a missing one, so the size is
    // what rules out an additional parameter.
    EXPECT_EQ(items.size(), 9u);
    EXPECT_EQ(items.at("client_id"), kClientID);
    EXPECT_THAT(items.at("redirect_uri"), ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/oauth2callback"));
    EXPECT_EQ(items.at("response_type"), "code");
    EXPECT_EQ(items.at("scope"), "https://www.googleapis.com/auth/gmail.readonly");
    EXPECT_EQ(items.at("code_challenge_method"), "S256");
    // Google gives out a refresh token only for offline access, and asking for consent makes it do
    // so again for an account that has agreed before. Without one the sign-in would be refused, as
    // the table of token replies shows.
    EXPECT_EQ(items.at("access_type"), "offline");
    EXPECT_EQ(items.at("prompt"), "consent");
    EXPECT_TRUE(isUnpaddedBase64URL(items.at("code_challenge")));
    EXPECT_TRUE(isUnpaddedBase64URL(items.at("state")));
    const auto forms = google.oauth().tokenForms();
    ASSERT_EQ(forms.size(), 1u);
    // Ties the two legs together: the verifier sent with the code must hash to the challenge that
    // was in the URL. A missing verifier becomes an empty text, whose hash cannot match, so the
    // check fails instead of throwing.
    EXPECT_EQ(codeChallenge(formValue(forms[0], "code_verifier").value_or("")), items.at("code_challenge"));

    EXPECT_EQ(browser->received(), kLoopbackReply);
    // The port is taken from the redirect URI; a connection that still succeeded would mean the
    // loopback listener outlived connect.
    EXPECT_FALSE(testing::connectTo(testing::portOf(items.at("redirect_uri"))));
    EXPECT_FALSE(oauth->isBusy());
    // Connections the server is still closing would be counted as leaked, so the count waits for
    // it to go idle.
    google.server().waitUntilIdle();
    EXPECT_EQ(support::testing::openDescriptorCount(), descriptorsBefore);
}

// The reply the table rows start from. Its tokens differ from the stored ones, so a check on the
// store can tell which of the two it holds.
Json goodReply() {
    return Json{{"access_token", "new-access"},
                {"expires_in", 3600},
                {"refresh_token", "new-refresh"},
                {"scope", gmail_endpoints::kReadOnlyScope},
                {"token_type", "Bearer"}};
}

HttpsReply jsonReply(const Json& json) { return HttpsReply::text(200, support::encodeJson(json)); }

// Runs each reply through connect and through accessToken, because the rules differ in two rows: a
// reply without a scope or without a refresh token is refused on sign-in but accepted on refresh.
TEST_F(GmailOAuthTest, TokenRepliesAreCheckedOnSignInAndOnRefresh) {
    const std::string readOnly(gmail_endpoints::kReadOnlyScope);
    // Starts from a new good reply at each call, so a row differs from it only by its own change.
    const auto with = [](std::function<void(Json&)> change) {
        Json json = goodReply();
        change(json);
        return jsonReply(json);
    };
    const std::optional<Case> ok;
    const std::optional<Case> denied = Case::authorizationDenied;
    struct Row {
        std::string name;
        HttpsReply reply;
        // None means that the call succeeds. With an error, the tokens stored beforehand must
        // still be there unchanged.
        std::optional<Case> signIn;
        std::optional<Case> refresh;
        // The refresh token stored after a good refresh.
        std::string keptRefresh = "new-refresh";
    };
    std::string padded = support::encodeJson(goodReply());
    // Spaces go in before the closing brace, so the text stays valid JSON and only its size can be
    // the reason for refusal. With n bytes to begin with, 32,769 - n spaces are added, one byte
    // more than 32 KiB in total.
    padded.insert(padded.size() - 1, std::string(32'769 - padded.size(), ' '));
    // A value of the right type but out of bounds is a denial: 86,400 s passes, 86,401 s and 0 s
    // do not. A lifetime of the wrong type is an invalid response instead. Status 400, 401 and 403
    // count as denials, 500 as an invalid response. Scopes are judged by which ones are named, so
    // a repeated one with two spaces between passes, while an added one is refused.
    const std::vector<Row> rows = {
        {"Bearer in capitals", with([](Json& j) { j["token_type"] = "Bearer"; }), ok, ok},
        {"86,400 s", with([](Json& j) { j["expires_in"] = 86'400; }), ok, ok},
        {"0 s", with([](Json& j) { j["expires_in"] = 0; }), denied, denied},
        {"-1 s", with([](Json& j) { j["expires_in"] = -1; }), denied, denied},
        {"86,401 s", with([](Json& j) { j["expires_in"] = 86'401; }), denied, denied},
        {"lifetime as text", with([](Json& j) { j["expires_in"] = "3600"; }), Case::invalidResponse,
         Case::invalidResponse},
        {"read-only scope twice", with([&](Json& j) { j["scope"] = readOnly + "  " + readOnly; }), ok, ok},
        {"an added scope", with([&](Json& j) { j["scope"] = readOnly + " https://mail.google.com/"; }), denied,
         denied},
        {"no scope", with([](Json& j) { j.erase("scope"); }), denied, ok},
        {"no refresh token", with([](Json& j) { j.erase("refresh_token"); }), denied, ok, "stored-refresh"},
        {"empty refresh token", with([](Json& j) { j["refresh_token"] = ""; }), denied, denied},
        {"empty access token", with([](Json& j) { j["access_token"] = ""; }), denied, denied},
        {"token type mac", with([](Json& j) { j["token_type"] = "mac"; }), denied, denied},
        {"status 400", HttpsReply::text(400, "{}"), denied, denied},
        {"status 401", HttpsReply::text(401, "{}"), denied, denied},
        {"status 403", HttpsReply::text(403, "{}"), denied, denied},
        {"status 500", HttpsReply::text(500, "{}"), Case::invalidResponse, Case::invalidResponse},
        {"32,769 bytes", HttpsReply::text(200, padded), Case::budgetExceeded, Case::budgetExceeded},
    };
    // Thirty seconds left is inside the sixty-second margin, so accessToken has to refresh instead
    // of returning the stored token.
    const GmailTokens before{"stored-access", "stored-refresh", support::Date::now().addingSeconds(30), "s"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            SCOPED_TRACE("sign-in");
            // Saved again for each half, since a successful call before it has replaced the
            // record.
            store.save(before, kClientID);
            newBrowser();
            google.oauth().queueTokenReply(row.reply);
            EXPECT_EQ(endOf([&] { oauth->connect(configuration()); }).error, row.signIn);
            browser->finish();
            // A refused sign-in must not cost the user the tokens of an earlier one.
            if (row.signIn) EXPECT_EQ(store.load(kClientID), before);
            else EXPECT_EQ(store.load(kClientID)->accessToken, "new-access");
        }
        {
            SCOPED_TRACE("refresh");
            store.save(before, kClientID);
            // The provider is set to expect what the stored record holds. The configuration passed
            // below carries no secret, so "s" can only come from the store.
            google.oauth().setRefreshToken("stored-refresh");
            google.oauth().expectClientSecret("s");
            google.oauth().queueTokenReply(row.reply);
            std::string token;
            EXPECT_EQ(endOf([&] { token = oauth->accessToken(configuration()); }).error, row.refresh);
            // The next row signs in without a secret, so the expectation must not carry over.
            google.oauth().expectClientSecret(std::nullopt);
            if (row.refresh) {
                EXPECT_EQ(store.load(kClientID), before);
            } else {
                EXPECT_EQ(token, "new-access");
                // A reply that brings no new refresh token leaves the old one in place: the access
                // token becomes "new-access" while "stored-refresh" stays. Dropping it would make
                // the next refresh impossible.
                EXPECT_EQ(store.load(kClientID)->refreshToken, row.keptRefresh);
            }
        }
    }
    // Shows that the refusals came from the replies and not from requests the provider objected
    // to.
    EXPECT_TRUE(google.oauth().tokenFailures().empty()) << ::testing::PrintToString(google.oauth().tokenFailures());
}

// A failed connection is reported as a network failure, not as a denial, and leaves the stored
// tokens alone.
TEST_F(GmailOAuthTest, AnUnreachableTokenEndpointIsANetworkFailure) {
    GmailHTTPTransportOptions options = google.transportOptions();
    // Reads as host:port:other host:other port: connections meant for the token host on 443 go to
    // local port 1, where nothing is expected to listen.
    options.connectTo = {std::string(gmail_endpoints::kTokenHost) + ":443:127.0.0.1:1"};
    GmailHTTPTransport unreachable(options);
    const GmailTokens before{"a", "r", support::Date::now(), std::nullopt};
    store.save(before, kClientID);
    // A refresh needs no browser, so the opener can simply refuse.
    GmailOAuth refreshing(unreachable, store, [](const std::string&) { return false; });
    EXPECT_EQ(endOf([&] { (void)refreshing.accessToken(configuration()); }).error, Case::networkFailure);
    EXPECT_EQ(store.load(kClientID), before);
}

// Checks the callback URL by itself, with no server or browser involved.
TEST(OAuthAttemptTest, TheCallbackMustBeThisAttemptsWithOneUsableCode) {
    const OAuthAttempt attempt{"verifier", "STATE", "http://127.0.0.1:5000/oauth2callback"};
    const std::string base = "http://127.0.0.1:5000/oauth2callback?";
    struct Row {
        std::string name;
        std::string url;
        std::optional<std::string> code;  // none: authorizationDenied
    };
    // To pass, scheme, host, port and path must equal the redirect URI, the state must occur once
    // and match, and there must be one code that is not empty and has at most 4,095 characters. An
    // error parameter refuses the callback even beside a good code. Parameter order is free.
    // Escapes are decoded but a plus is not turned into a space: "4%2Fa+b" gives "4/a+b".
    const std::vector<Row> rows = {
        {"good", base + "state=STATE&code=abc", "abc"},
        {"escape decoded, plus kept", base + "code=4%2Fa+b&state=STATE", "4/a+b"},
        {"4,095 characters", base + "state=STATE&code=" + std::string(4095, 'c'), std::string(4095, 'c')},
        {"4,096 characters", base + "state=STATE&code=" + std::string(4096, 'c'), std::nullopt},
        {"error beside a matching state", base + "state=STATE&error=access_denied", std::nullopt},
        {"error beside a code", base + "state=STATE&code=abc&error=x", std::nullopt},
        {"two states", base + "state=STATE&state=STATE&code=abc", std::nullopt},
        {"another state", base + "state=OTHER&code=abc", std::nullopt},
        {"state without value", base + "state&code=abc", std::nullopt},
        {"two codes", base + "state=STATE&code=abc&code=abc", std::nullopt},
        {"empty code", base + "state=STATE&code=", std::nullopt},
        {"code without value", base + "state=STATE&code", std::nullopt},
        {"no query", "http://127.0.0.1:5000/oauth2callback", std::nullopt},
        {"another port", "http://127.0.0.1:5001/oauth2callback?state=STATE&code=abc", std::nullopt},
        {"no port", "http://127.0.0.1/oauth2callback?state=STATE&code=abc", std::nullopt},
        {"another path", "http://127.0.0.1:5000/callback?state=STATE&code=abc", std::nullopt},
        {"another host", "http://localhost:5000/oauth2callback?state=STATE&code=abc", std::nullopt},
        {"https", "https://127.0.0.1:5000/oauth2callback?state=STATE&code=abc", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string code;
        const CallEnd end = endOf([&] { code = attempt.code(row.url); });
        if (row.code) {
            EXPECT_TRUE(end.ok());
            EXPECT_EQ(code, *row.code);
        } else {
            EXPECT_EQ(end.error, Case::authorizationDenied);
        }
    }
}

// The code is decoded from the callback and encoded again for the form, so a slash or plus could
// be lost on either leg. The provider is told the decoded code and the query carries its raw form.
TEST_F(GmailOAuthTest, TheCodeReachesTheTokenEndpointAsTheCallbackCarriedIt) {
    for (const auto& [query, code] : {std::pair{"code=4%2Fab&state=", "4/ab"}, std::pair{"code=4+ab&state=", "4+ab"}}) {
        SCOPED_TRACE(code);
        newBrowser();
        google.oauth().setNextCode(code);
        google.oauth().setCallbackQuery(
            [query = std::string(query)](const std::string&, const std::string& state) { return query + state; });
        EXPECT_TRUE(endOf([&] { oauth->connect(configuration()); }).ok());
        browser->finish();
        // Forms pile up over both rounds; the last one belongs to this sign-in.
        EXPECT_EQ(formValue(google.oauth().tokenForms().back(), "code"), code);
    }
}

// Two refreshes, one with a secret from the configuration and one with an empty secret in the
// store.
TEST_F(GmailOAuthTest, TheFormEncodesPlusAndSendsAnEmptySecretNotAtAll) {
    store.save({"a", testing::kFakeRefreshToken.data(), support::Date::now(), std::nullopt}, kClientID);
    google.oauth().expectClientSecret("a+b");
    EXPECT_TRUE(endOf([&] { (void)oauth->accessToken(configuration("a+b")); }).ok());
    google.oauth().expectClientSecret(std::nullopt);
    // Needed for a second request: the first refresh has stored a token with a new expiry, which
    // would be returned without asking the provider. Expiring now forces another refresh.
    store.save({"a", testing::kFakeRefreshToken.data(), support::Date::now(), ""}, kClientID);
    EXPECT_TRUE(endOf([&] { (void)oauth->accessToken(configuration()); }).ok());

    std::vector<support::testing::HttpsRequest> posts;
    for (auto& request : google.requests())
        if (request.path() == gmail_endpoints::kTokenPath) posts.push_back(request);
    ASSERT_EQ(posts.size(), 2u);
    // In a form body a bare plus stands for a space, so "a+b" sent unescaped would arrive as "a
    // b".
    EXPECT_THAT(posts[0].body, ::testing::HasSubstr("client_secret=a%2Bb"));
    EXPECT_THAT(posts[0].body, ::testing::Not(::testing::HasSubstr("+")));
    EXPECT_THAT(posts[1].body, ::testing::Not(::testing::HasSubstr("client_secret")));
    for (const auto& post : posts) {
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    }
    EXPECT_TRUE(google.oauth().tokenFailures().empty());
}

TEST_F(GmailOAuthTest, AClientIDIsCheckedBeforeAnythingElse) {
    const std::string suffix = ".apps.googleusercontent.com";
    struct Row {
        std::string name;
        std::string clientID;
        bool valid;
    };
    // The suffix has 27 characters, so 229 letters before it make 256, the longest ID accepted,
    // and 230 make 257.
    const std::vector<Row> rows = {
        {"256 characters", std::string(256 - suffix.size(), 'a') + suffix, true},
        {"257 characters", std::string(257 - suffix.size(), 'a') + suffix, false},
        {"underscore", "12_3" + suffix, false},
        {"space", "12 3" + suffix, false},
        {"no suffix", "123.apps.example.com", false},
        {"empty", "", false},
    };
    // Held busy by a sign-in that waits for its browser: an invalid ID must
    // still be refused as such, before busy is looked at.
    std::promise<void> release;
    browser->holdUntil(release.get_future().share());
    // endOf also keeps an exception from leaving the thread, which would end the process.
    std::thread signIn([&] { (void)endOf([&] { oauth->connect(configuration()); }); });
    browser->opened().wait();
    // Counted once the browser's visit to the provider is over and only the
    // listener is left open.
    while (!browser->location()) std::this_thread::sleep_for(10ms);
    google.server().waitUntilIdle();
    const int descriptors = support::testing::openDescriptorCount();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GmailOAuthConfiguration configuration{row.clientID, ""};
        // A valid ID gets as far as the busy check and is refused there, an invalid one is stopped
        // before it. Either way no descriptor may be opened.
        const auto expected = row.valid ? Case::busy : Case::configurationMissing;
        EXPECT_EQ(endOf([&] { oauth->connect(configuration); }).error, expected);
        EXPECT_EQ(endOf([&] { (void)oauth->accessToken(configuration); }).error, expected);
        EXPECT_EQ(support::testing::openDescriptorCount(), descriptors);
    }
    // Must come before the join, which would otherwise wait for a sign-in that cannot finish. For
    // the same reason the loop above uses EXPECT and not ASSERT: returning early would destroy a
    // thread that is still joinable and terminate the process.
    release.set_value();
    signIn.join();
}

// The clock is pinned so that the boundary can be hit to the second: with 61 s left the stored
// token is returned and no form is sent, with 60 s left it is refreshed.
TEST_F(GmailOAuthTest, AccessTokenRefreshesWithinSixtySecondsOfExpiry) {
    pinnedNow = support::Date{700'000'000};
    const auto storedExpiring = [&](double seconds, std::optional<std::string> secret) {
        store.save({"stored-access", testing::kFakeRefreshToken.data(), pinnedNow->addingSeconds(seconds), secret},
                   kClientID);
    };
    storedExpiring(61, std::nullopt);
    EXPECT_EQ(oauth->accessToken(configuration()), "stored-access");
    EXPECT_EQ(google.oauth().tokenForms().size(), 0u);

    google.oauth().expectClientSecret("from-store");
    // The secret is only in the record, not in the configuration, so this refresh also shows that
    // the stored one is sent and then kept.
    storedExpiring(60, "from-store");
    const std::string refreshed = oauth->accessToken(configuration());
    EXPECT_NE(refreshed, "stored-access");
    ASSERT_EQ(google.oauth().tokenForms().size(), 1u);
    const auto form = google.oauth().tokenForms()[0];
    EXPECT_EQ(formValue(form, "grant_type"), "refresh_token");
    EXPECT_EQ(formValue(form, "refresh_token"), testing::kFakeRefreshToken);
    const auto stored = store.load(kClientID);
    EXPECT_EQ(stored->accessToken, refreshed);
    EXPECT_EQ(stored->refreshToken, testing::kFakeRefreshToken);
    EXPECT_EQ(stored->clientSecret, "from-store");
    // Exact here, unlike after a real sign-in, because the pinned clock does not move during the
    // call.
    EXPECT_EQ(stored->expiresAt, pinnedNow->addingSeconds(3599));
    EXPECT_TRUE(google.oauth().tokenFailures().empty());

    store.remove(kClientID);
    EXPECT_EQ(endOf([&] { (void)oauth->accessToken(configuration()); }).error, Case::credentialsUnavailable);
    // The token would be good for an hour, so the error can only come from the failing load. It is
    // the same one as for a missing record.
    storedExpiring(3600, std::nullopt);
    store.setFailures({.load = true});
    EXPECT_EQ(endOf([&] { (void)oauth->accessToken(configuration()); }).error, Case::credentialsUnavailable);
    EXPECT_FALSE(oauth->isBusy());
}

// The calls made during a sign-in are refused at once instead of being queued behind it.
TEST_F(GmailOAuthTest, WhileASignInWaitsEverythingElseIsRefusedAndNothingWaits) {
    // An hour of validity means that accessToken could answer without the network, yet it must
    // still report busy.
    const GmailTokens before{"a", "r", support::Date::now().addingSeconds(3600), std::nullopt};
    store.save(before, kClientID);
    std::promise<void> release;
    browser->holdUntil(release.get_future().share());
    std::future<CallEnd> signIn =
        std::async(std::launch::async, [&] { return endOf([&] { oauth->connect(configuration()); }); });
    browser->opened().wait();
    EXPECT_TRUE(oauth->isBusy());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(endOf([&] { (void)oauth->accessToken(configuration()); }).error, Case::busy);
    EXPECT_EQ(endOf([&] { oauth->connect(configuration()); }).error, Case::busy);
    EXPECT_EQ(endOf([&] { oauth->disconnect(configuration()); }).error, Case::busy);
    // The browser is released only further down, so a call that waited for the sign-in would hang
    // here; the limit also catches one that gives up after a delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(store.load(kClientID), before);
    release.set_value();
    EXPECT_TRUE(signIn.get().ok());
    browser->finish();
    EXPECT_FALSE(oauth->isBusy());
    // The second call finds no record and must pass just the same.
    oauth->disconnect(configuration());
    oauth->disconnect(configuration());
    EXPECT_EQ(store.load(kClientID), std::nullopt);
}

TEST_F(GmailOAuthTest, EveryFailedSignInClosesTheListenerAndClearsBusy) {
    struct Row {
        std::string name;
        // Applied to the fixture after it has been reset for the row, so it overrides the
        // defaults.
        std::function<void(testing::OAuthTest&)> arrange;
        CallEnd expected;
        bool stop = false;
    };
    const std::vector<Row> rows = {
        {"browser cannot be opened",
         [](testing::OAuthTest& t) { t.browser->setBehaviour(testing::FakeBrowser::Behaviour::refuseToOpen); },
         {Case::authorizationDenied, false}},
        {"random source fails", [](testing::OAuthTest& t) { t.randomWorks = false; },
         {Case::authorizationDenied, false}},
        {"provider answers access_denied",
         [](testing::OAuthTest& t) {
             t.google.oauth().setCallbackQuery(
                 [](const std::string&, const std::string& state) { return "error=access_denied&state=" + state; });
         },
         {Case::authorizationDenied, false}},
        {"stopped while waiting for the callback",
         [](testing::OAuthTest& t) { t.browser->setBehaviour(testing::FakeBrowser::Behaviour::neverConnect); },
         {std::nullopt, true}, true},
    };
    // Order matters: reset what the row before may have changed, arrange this one, and only then
    // count descriptors, so that the count covers nothing but connect.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        newBrowser();
        randomWorks = true;
        google.oauth().setCallbackQuery(nullptr);
        row.arrange(*this);
        const int descriptors = support::testing::openDescriptorCount();
        std::stop_source stop;
        std::thread stopper;
        if (row.stop)
            stopper = std::thread([&] {
                // Asking for the stop before the browser is opened would end the sign-in at an
                // earlier stage. The short sleep gives connect time to reach its wait for the
                // callback.
                browser->opened().wait();
                std::this_thread::sleep_for(100ms);
                stop.request_stop();
            });
        const CallEnd end = endOf([&] { oauth->connect(configuration(), stop.get_token()); });
        // The thread uses the row's stop source and the current browser by reference, so it has to
        // end before either is replaced.
        if (stopper.joinable()) stopper.join();
        browser->finish();
        EXPECT_EQ(end.error, row.expected.error);
        EXPECT_EQ(end.cancellation, row.expected.cancellation);
        EXPECT_FALSE(oauth->isBusy());
        google.server().waitUntilIdle();
        EXPECT_EQ(support::testing::openDescriptorCount(), descriptors);
        EXPECT_EQ(store.load(kClientID), std::nullopt);
    }
    // The same GmailOAuth object must still be able to sign in after all these failures.
    randomWorks = true;
    google.oauth().setCallbackQuery(nullptr);
    newBrowser();
    EXPECT_TRUE(endOf([&] { oauth->connect(configuration()); }).ok());
    EXPECT_TRUE(store.load(kClientID));
}

}  // namespace
}  // namespace mail_intake
