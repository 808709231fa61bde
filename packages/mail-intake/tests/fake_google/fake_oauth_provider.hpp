#pragma once
// Google's OAuth side, as fake-google plays it: the authorization endpoint
// (what the browser opens) and the token endpoint (what the sign-in posts
// its form to). It keeps what a real provider keeps between the two: the
// code's challenge, redirect URI and client ID, and the refresh token it
// issued, and refuses a form that does not match them.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support_testing/https_fixture.hpp"

namespace mail_intake::testing {

inline constexpr std::string_view kFakeRefreshToken = "fake-refresh-token";

class FakeOAuthProvider {
public:
    // Builds the redirect's query from the issued code and the request's
    // state; the default sends both.
    using CallbackQuery = std::function<std::string(const std::string& code, const std::string& state)>;

    support::testing::HttpsReply authorize(const support::testing::HttpsRequest& request);
    support::testing::HttpsReply token(const support::testing::HttpsRequest& request);

    void setCallbackQuery(CallbackQuery query);
    // The next code issued, instead of a generated one.
    void setNextCode(std::string code);
    // The client secret every form must carry; none: the form must carry no
    // "client_secret" field.
    void expectClientSecret(std::optional<std::string> secret);
    // Replies given, in order, to forms that pass the checks; afterwards a
    // default good reply.
    void queueTokenReply(support::testing::HttpsReply reply);
    void setRefreshToken(std::string token);

    // What the endpoints saw.
    std::vector<std::string> authorizationFailures() const;
    std::vector<std::string> tokenFailures() const;
    // The token forms that arrived, decoded as the provider reads them.
    std::vector<std::vector<std::pair<std::string, std::string>>> tokenForms() const;
    // The last authorization request's challenge and the verifier that was
    // checked against it.
    std::size_t verifiedChallenges() const;

private:
    struct Grant {
        std::string challenge;
        std::string redirectURI;
        std::string clientID;
    };

    mutable std::mutex mutex_;
    CallbackQuery callbackQuery_;
    std::optional<std::string> nextCode_;
    std::optional<std::string> expectedSecret_;
    std::deque<support::testing::HttpsReply> tokenReplies_;
    std::map<std::string, Grant, std::less<>> grants_;
    std::string refreshToken_{kFakeRefreshToken};
    std::vector<std::string> authorizationFailures_;
    std::vector<std::string> tokenFailures_;
    std::vector<std::vector<std::pair<std::string, std::string>>> tokenForms_;
    std::size_t verifiedChallenges_ = 0;
    std::size_t issued_ = 0;
};

}  // namespace mail_intake::testing
