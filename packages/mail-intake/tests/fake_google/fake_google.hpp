#pragma once
// The Gmail REST service, played by a local HTTPS server under Google's own
// host names. The client under test reaches it through the production URLs:
// only the transport options (the test authority, CONNECT_TO and RESOLVE
// entries) differ from the application's.
//
// It checks what the real service checks that matters here: the bearer
// token, the list query ("q" and "maxResults") and page tokens, of which it
// answers stale ones with 400. Everything else is scripted by the test.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_google/fake_oauth_provider.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "support/json.hpp"
#include "support_testing/https_fixture.hpp"

namespace mail_intake::testing {

inline constexpr std::string_view kFakeAccessToken = "fake-access-token";

class FakeGoogle {
public:
    FakeGoogle();
    FakeGoogle(const FakeGoogle&) = delete;
    FakeGoogle& operator=(const FakeGoogle&) = delete;

    GmailHTTPTransportOptions transportOptions() const;
    support::testing::HttpsFixture& server() { return server_; }
    // The authorization and token endpoints.
    FakeOAuthProvider& oauth() { return oauth_; }

    void setAccessToken(std::string token);
    // The profile's address; a profile reply of another form goes through
    // overrideReply.
    void setAddress(std::string address);
    // A message in the list, received at that time (seconds since 1970),
    // with its MIME tree; messages are listed in the order added.
    void addMessage(std::string id, std::int64_t receivedAt, support::Json payload);
    // The message's reply body exactly as given, for trees no JSON value of
    // the tests can hold.
    void setMessageReply(std::string id, std::string body);
    // Served as {"attachmentId": ..., "size": ..., "data": base64url}.
    void setAttachment(std::string messageID, std::string attachmentID, std::string bytes);
    // Every page token issued so far becomes stale.
    void expirePageTokens();
    // The reply to one path below /gmail/v1/users/me/ ("profile",
    // "messages", "messages/ID", ...), before any check.
    void overrideReply(std::string path, support::testing::HttpsReply reply);

    // Requests to one path below /gmail/v1/users/me/.
    std::size_t requestCount(std::string_view path) const;
    std::size_t totalRequests() const { return server_.requests().size(); }
    std::vector<support::testing::HttpsRequest> requests() const { return server_.requests(); }

    // The provider file that developer tools read to reach this server:
    // {"caFile", "connectTo", "resolve", "port"}.
    support::Json providerFile() const;

private:
    struct Message {
        std::string id;
        std::int64_t receivedAt;
        std::string reply;
    };
    support::testing::HttpsReply answer(const support::testing::HttpsRequest& request);
    support::testing::HttpsReply list(const support::testing::HttpsRequest& request);

    support::testing::HttpsFixture server_;
    FakeOAuthProvider oauth_;
    mutable std::mutex mutex_;
    std::string token_{kFakeAccessToken};
    std::string address_ = "max@example.org";
    std::vector<Message> messages_;
    std::map<std::string, std::string, std::less<>> attachments_;
    std::map<std::string, support::testing::HttpsReply, std::less<>> overrides_;
    int tokenGeneration_ = 1;
};

// A query as Google reads it: "name=value" pairs split at "&", with "+" as
// a blank and percent escapes decoded.
std::vector<std::pair<std::string, std::string>> decodedQuery(std::string_view query);
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

std::string base64URL(std::string_view bytes);

}  // namespace mail_intake::testing
