#pragma once
// The Gmail REST service, played by a local HTTPS server under Google's own
// host names. The client under test reaches it through the production URLs:
// only the transport options (the test authority, CONNECT_TO and RESOLVE
// entries) differ from the application's.
//
// It checks what the real service checks that matters here: the bearer
// token, the list query ("q" and "maxResults") and page tokens, of which it
// answers stale ones with 400. Everything else is scripted by the test.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// A message of a scenario: its PDF attachments by size, in MIME order.
struct ScenarioMessage {
    std::string id;
    std::vector<std::size_t> pdfSizes;
};

// The bytes of a scenario's attachment: "%PDF-" and bytes that depend on the
// message, the position and the size.
std::string scenarioPDF(std::string_view messageID, std::size_t index, std::size_t size);
// The attachment ID the scenario gives that attachment.
std::string scenarioAttachmentID(std::string_view messageID, std::size_t index);

// What a request asked for, by its path.
enum class RequestKind { profile, list, message, attachment, token, other };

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
    // Messages with a text part and PDF parts fetched by attachment ID,
    // each received at that time, with their attachments.
    void addScenario(const std::vector<ScenarioMessage>& messages, std::int64_t receivedAt);
    // Every scenario message is served from now on with new attachment IDs
    // for the same parts and bytes, as the real service does on each fetch.
    void reissueAttachmentIDs();
    // The listing cut into pages of these sizes instead of maxResults each;
    // the last page ends the listing.
    void setPageSizes(std::vector<std::size_t> sizes);
    // That page (from 0) names as its next page the token it was asked
    // with, as a service that repeats itself would.
    void repeatPageToken(std::size_t page);
    // Every page token issued so far becomes stale.
    void expirePageTokens();
    // These list requests (the first is 1) are answered as a stale page
    // token is, whatever they carry.
    void refuseListRequests(std::set<std::size_t> numbers);
    // The reply to one path below /gmail/v1/users/me/ ("profile",
    // "messages", "messages/ID", ...), before any check.
    void overrideReply(std::string path, support::testing::HttpsReply reply);

    // Requests to one path below /gmail/v1/users/me/.
    std::size_t requestCount(std::string_view path) const;
    std::size_t totalRequests() const { return server_.requests().size(); }
    std::size_t requestCount(RequestKind kind) const;
    std::vector<support::testing::HttpsRequest> requests() const { return server_.requests(); }

    // A latch: requests of that kind wait, once they arrived, until
    // releaseHeld.
    void holdRequests(RequestKind kind);
    void waitUntilHeld();
    void releaseHeld();

    // The provider file that developer tools read to reach this server:
    // {"caFile", "connectTo", "resolve", "port", "tokens"}, the tokens as the
    // credential store keeps them, valid for a day.
    support::Json providerFile() const;

private:
    struct Message {
        std::string id;
        std::int64_t receivedAt;
        std::string reply;
    };
    support::Json scenarioPayload(const ScenarioMessage& message, int issue);
    support::testing::HttpsReply answer(const support::testing::HttpsRequest& request);
    support::testing::HttpsReply list(const support::testing::HttpsRequest& request);
    void waitWhileHeld(RequestKind kind);

    FakeOAuthProvider oauth_;
    mutable std::mutex mutex_;
    std::string token_{kFakeAccessToken};
    std::string address_ = "max@example.org";
    std::vector<Message> messages_;
    std::vector<ScenarioMessage> scenario_;
    int attachmentIssue_ = 0;
    std::map<std::string, std::string, std::less<>> attachments_;
    std::map<std::string, support::testing::HttpsReply, std::less<>> overrides_;
    int tokenGeneration_ = 1;
    std::vector<std::size_t> pageSizes_;
    std::optional<std::size_t> repeatingPage_;
    std::set<std::size_t> refusedLists_;
    std::size_t listRequests_ = 0;

    std::mutex latchMutex_;
    std::condition_variable latchChanged_;
    std::optional<RequestKind> heldKind_;
    std::size_t heldCount_ = 0;

    // Last: made after everything its handler reads, and ended (its
    // connection threads joined) before any of it goes.
    support::testing::HttpsFixture server_;
};

RequestKind requestKindOf(std::string_view path);

// A query as Google reads it: "name=value" pairs split at "&", with "+" as
// a blank and percent escapes decoded.
std::vector<std::pair<std::string, std::string>> decodedQuery(std::string_view query);
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

std::string base64URL(std::string_view bytes);

}  // namespace mail_intake::testing
