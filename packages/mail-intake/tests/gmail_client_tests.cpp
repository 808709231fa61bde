// The REST client's requests, caps, status mapping, account key and ID
// checks, against fake-google through the real transport.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.hpp"
#include "support_testing/files.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;
using support::Json;
using support::testing::HttpsReply;
using testing::queryValue;

// A payload that is itself the PDF part, without a multipart around it. The size is what the
// message declares; the bytes are set separately and should have that length.
Json pdfPart(const std::string& attachmentID, std::int64_t size) {
    return Json{{"partId", "1"},
                {"mimeType", "application/pdf"},
                {"filename", "Rechnung.pdf"},
                {"body", {{"attachmentId", attachmentID}, {"size", size}}}};
}

// Begins with the 9 bytes of the PDF header and fills up with "x": 40 gives the header and 31
// fillers. A size below 9 would cut the header short.
std::string pdfBytes(std::size_t size) {
    std::string bytes = "%PDF-1.7\n";
    bytes.resize(size, 'x');
    return bytes;
}

// Makes one call of each kind and looks at it twice: at the request the client handed to the
// transport, with its cap and timeout, and at what arrived at the service.
TEST_F(GmailClientTest, EveryRequestIsAGetWithTheBearerTokenAndItsCap) {
    google.addMessage("m1", 1'700'000'001, pdfPart("A1", 40));
    google.setAttachment("m1", "A1", pdfBytes(40));

    client.account({});
    client.page(std::nullopt, 1'700'000'000, {});
    const auto found = client.attachments("m1", account, {});
    ASSERT_EQ(found.size(), 1U);
    client.download(found[0], {});

    // In the order of the calls: 16 KiB for the profile, 64 KiB for a list page, 16 MiB for a
    // message, 15 MiB for an attachment. The last holds base64 text: a PDF of 10'485'760 bytes
    // takes 13'981'016 characters and still fits.
    EXPECT_EQ(recording.caps, (std::vector<std::int64_t>{16'384, 65'536, 16'777'216, 15'728'640}));
    for (const auto& request : recording.requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.timeout, std::chrono::seconds(60));
        EXPECT_TRUE(request.body.empty());
        // An assertion that stops the test, since the next lines index the first header.
        ASSERT_EQ(request.headers.size(), 1U);
        EXPECT_EQ(request.headers[0].first, "Authorization");
        EXPECT_EQ(request.headers[0].second, "Bearer fake-access-token");
    }
    const auto arrived = google.requests();
    ASSERT_EQ(arrived.size(), 4U);
    EXPECT_EQ(arrived[0].target, "/gmail/v1/users/me/profile");
    // The path alone is compared here; the list query has a test of its own.
    EXPECT_EQ(arrived[1].path(), "/gmail/v1/users/me/messages");
    EXPECT_EQ(arrived[2].target, "/gmail/v1/users/me/messages/m1?format=full");
    EXPECT_EQ(arrived[3].target, "/gmail/v1/users/me/messages/m1/attachments/A1");
    for (const auto& request : arrived) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Authorization"), "Bearer fake-access-token");
    }
}

TEST_F(GmailClientTest, TheListQueryCarriesTheBaselineAndACursorOnlyWhenGiven) {
    client.page(std::nullopt, 1'700'000'000, {});
    // Google reads "+" as a blank, so a cursor must arrive percent-encoded
    // in full; this one is stale, and the service refuses it.
    EXPECT_EQ(outcomeOf([&] { client.page("a+b/c=d&e f", 1'700'000'000, {}); }), cursorRefused());

    const auto arrived = google.requests();
    ASSERT_EQ(arrived.size(), 2U);
    EXPECT_EQ(queryValue(arrived[0].query(), "q"), "has:attachment filename:pdf after:1700000000");
    EXPECT_EQ(queryValue(arrived[0].query(), "maxResults"), "25");
    EXPECT_EQ(queryValue(arrived[0].query(), "pageToken"), std::nullopt);
    // The three are q, maxResults and pageToken, so the cursor is added to the baseline query and
    // does not replace it.
    EXPECT_EQ(testing::decodedQuery(arrived[1].query()).size(), 3U);
    EXPECT_EQ(queryValue(arrived[1].query(), "pageToken"), "a+b/c=d&e f");
    // No plus sign may appear at all: a literal one travels as %2B and a blank as %20, which the
    // next line confirms.
    EXPECT_EQ(arrived[1].query().find('+'), std::string::npos);
    EXPECT_NE(arrived[0].query().find("%20"), std::string::npos);
}

TEST_F(GmailClientTest, ListsPageByPageWithTheServicesTokens) {
    // Message m0 is received at exactly the baseline second and "after" leaves it out. Of the
    // remaining 29, m1 to m25 fill the first page and four are left for the second.
    for (int i = 0; i < 30; ++i) google.addMessage("m" + std::to_string(i), 1'700'000'000 + i, Json());
    const GmailMessagePage first = client.page(std::nullopt, 1'700'000'000, {});
    ASSERT_EQ(first.messages.size(), 25U);
    EXPECT_EQ(first.messages.front().id, "m1");
    ASSERT_TRUE(first.nextPageToken);
    const GmailMessagePage second = client.page(first.nextPageToken, 1'700'000'000, {});
    EXPECT_EQ(second.messages.size(), 4U);
    EXPECT_FALSE(second.nextPageToken);

    // A token that worked a moment ago is now refused, and the client reports it as a refused
    // cursor, which a caller can answer by starting over.
    google.expirePageTokens();
    EXPECT_EQ(outcomeOf([&] { client.page(first.nextPageToken, 1'700'000'000, {}); }), cursorRefused());
}

std::string paddedTo(std::size_t size, const std::string& start) {
    // start is an object's text without its closing brace.
    const std::string open = start + ",\"pad\":\"";
    // Filled to two bytes short of the size, then closed with a quote and a brace: for 16'384 that
    // is 16'382 plus 2. The size must leave room for the opening text, or the resize would cut
    // into it.
    std::string text = open;
    text.resize(size - 2, 'x');
    return text + "\"}";
}

// Each reply stays valid JSON with the fields its call needs, at the cap and one byte above it.
// The length is thus the one difference between success and budgetExceeded.
TEST_F(GmailClientTest, RepliesOfExactlyEachCapAreTakenAndOneByteMoreIsNot) {
    const std::string pdf = pdfBytes(30);
    const std::string attachmentStart =
        R"({"size":30,"data":")" + testing::base64URL(pdf) + "\"";
    // Built by hand so that the download can run without listing the message first. Its size of 30
    // agrees with the PDF that the reply encodes.
    const GmailAttachmentDescriptor descriptor{{account, "m1", "A1"}, "A1", std::nullopt, 30, std::nullopt};
    const struct {
        std::string route;
        std::size_t cap;
        std::string start;
        std::function<void()> call;
    } rows[] = {
        {"profile", 16'384, R"({"emailAddress":"max@example.org")", [&] { client.account({}); }},
        {"messages", 65'536, R"({"messages":[{"id":"m1"}])", [&] { client.page(std::nullopt, 0, {}); }},
        {"messages/m1", 16'777'216, R"({"id":"m1")", [&] { client.attachments("m1", account, {}); }},
        {"messages/m1/attachments/A1", 15'728'640, attachmentStart, [&] { client.download(descriptor, {}); }},
    };
    for (const auto& row : rows) {
        google.overrideReply(row.route, HttpsReply::text(200, paddedTo(row.cap, row.start)));
        EXPECT_EQ(outcomeOf(row.call), succeeded()) << row.route;
        // Replaces the reply set for the same route two lines above; the profile, for example, now
        // has 16'385 bytes.
        google.overrideReply(row.route, HttpsReply::text(200, paddedTo(row.cap + 1, row.start)));
        EXPECT_EQ(outcomeOf(row.call), failed(Case::budgetExceeded)) << row.route;
    }
}

// A 400 to a list request means a refused cursor if a cursor was sent; without one it is an
// invalid response like any other. 401 and 403 mean denied authorization on each route tried here,
// and the other statuses an invalid response.
TEST_F(GmailClientTest, StatusesMapToTheirErrors) {
    const GmailAttachmentDescriptor descriptor{{account, "m1", "A1"}, "A1", std::nullopt, 30, std::nullopt};
    const struct {
        std::string route;
        int status;
        std::function<void()> call;
        Outcome expected;
    } rows[] = {
        {"messages", 400, [&] { client.page("cursor", 0, {}); }, cursorRefused()},
        {"messages", 400, [&] { client.page(std::nullopt, 0, {}); }, failed(Case::invalidResponse)},
        {"messages", 500, [&] { client.page("cursor", 0, {}); }, failed(Case::invalidResponse)},
        {"messages", 401, [&] { client.page("cursor", 0, {}); }, failed(Case::authorizationDenied)},
        {"messages", 403, [&] { client.page(std::nullopt, 0, {}); }, failed(Case::authorizationDenied)},
        {"profile", 400, [&] { client.account({}); }, failed(Case::invalidResponse)},
        {"profile", 500, [&] { client.account({}); }, failed(Case::invalidResponse)},
        {"profile", 404, [&] { client.account({}); }, failed(Case::invalidResponse)},
        {"profile", 401, [&] { client.account({}); }, failed(Case::authorizationDenied)},
        {"profile", 403, [&] { client.account({}); }, failed(Case::authorizationDenied)},
        {"messages/m1", 400, [&] { client.attachments("m1", account, {}); }, failed(Case::invalidResponse)},
        {"messages/m1", 401, [&] { client.attachments("m1", account, {}); }, failed(Case::authorizationDenied)},
        {"messages/m1/attachments/A1", 500, [&] { client.download(descriptor, {}); },
         failed(Case::invalidResponse)},
        {"messages/m1/attachments/A1", 403, [&] { client.download(descriptor, {}); },
         failed(Case::authorizationDenied)},
    };
    for (const auto& row : rows) {
        // Rows share routes, so each sets its own status just before its call.
        google.overrideReply(row.route, HttpsReply::text(row.status, R"({"error":{"code":1}})"));
        EXPECT_EQ(outcomeOf(row.call), row.expected) << row.route << " " << row.status;
    }
}

// The service now accepts another token while the client still sends its old one. The refusal
// comes from the fake's own check, not from a reply set by the test.
TEST_F(GmailClientTest, AnExpiredTokenIsRefusedByTheService) {
    google.setAccessToken("another-token");
    EXPECT_EQ(outcomeOf([&] { client.account({}); }), failed(Case::authorizationDenied));
}

TEST_F(GmailClientTest, TheAccountKeyIsTheDigestOfTheLowercasedAddress) {
    // The reference comes from the sha256sum tool, so an error in the project's own hashing cannot
    // hide in both sides. The first 64 characters are the digest; the tool prints a file name
    // after it.
    const std::string reference =
        support::testing::commandOutput("printf %s max@example.org | sha256sum").substr(0, 64);
    google.setAddress("Max@Example.org");
    const std::string mixed = client.account({});
    google.setAddress("max@example.org");
    EXPECT_EQ(client.account({}), mixed);
    EXPECT_EQ(mixed, reference);

    // Lowercasing is Unicode's, not ASCII's.
    google.setAddress("M\xC3\x9C" "LLER@Example.org");
    // The capital umlaut C3 9C must become C3 BC before hashing. Lowercasing ASCII letters alone
    // would leave it as it was and give another key.
    EXPECT_EQ(client.account({}), support::testing::commandOutput(
                                      "printf %s 'm\xC3\xBCller@example.org' | sha256sum").substr(0, 64));

    // An empty address must not become a key, as its digest would look like any other account's.
    google.setAddress("");
    EXPECT_EQ(outcomeOf([&] { client.account({}); }), failed(Case::invalidResponse));
    google.overrideReply("profile", HttpsReply::text(200, R"({"emailAddress":5})"));
    EXPECT_EQ(outcomeOf([&] { client.account({}); }), failed(Case::invalidResponse));
}

TEST_F(GmailClientTest, IDsAreCheckedBeforeAnyPathIsBuilt) {
    // 2048 characters is the longest ID taken; the first entry of the list below has one more.
    const std::string longest(2048, 'i');
    google.addMessage(longest, 1, Json());
    EXPECT_EQ(outcomeOf([&] { client.attachments(longest, account, {}); }), succeeded());
    const std::size_t requestsSoFar = google.totalRequests();

    // Besides the length, these would change the request's target if put into a path: a separator,
    // a parent folder, a blank, a non-ASCII letter, nothing at all, an escaped slash and the start
    // of a query.
    for (const std::string& id : {std::string(2049, 'i'), std::string("a/b"), std::string(".."),
                                 std::string("a b"), std::string("\xC3\xA4"), std::string(),
                                 std::string("a%2Fb"), std::string("a?b")}) {
        EXPECT_EQ(outcomeOf([&] { client.attachments(id, account, {}); }), failed(Case::invalidResponse)) << id;
        // The bad ID is tried in the attachment's place and then in the message's, as a download
        // puts both into its path.
        const GmailAttachmentDescriptor byAttachment{{account, "m1", id}, id, std::nullopt, 30, std::nullopt};
        EXPECT_EQ(outcomeOf([&] { client.download(byAttachment, {}); }), failed(Case::invalidResponse)) << id;
        const GmailAttachmentDescriptor byMessage{{account, id, "A1"}, "A1", std::nullopt, 30, std::nullopt};
        EXPECT_EQ(outcomeOf([&] { client.download(byMessage, {}); }), failed(Case::invalidResponse)) << id;
    }
    // An unchanged total proves that the refusals came from the client and that no request left
    // it.
    EXPECT_EQ(google.totalRequests(), requestsSoFar);
}

TEST_F(GmailClientTest, TheReplyMustNameTheRequestedMessageExactly) {
    // The ID differs in case alone, and the payload is otherwise a usable PDF part, so taking the
    // reply would attach another message's part to m1.
    google.setMessageReply("m1", R"({"id":"M1","payload":{"mimeType":"application/pdf","partId":"0","body":{"attachmentId":"A","size":3}}})");
    EXPECT_EQ(outcomeOf([&] { client.attachments("m1", account, {}); }), failed(Case::invalidResponse));
    // With the right ID, a message without a payload is valid and has no attachments.
    google.setMessageReply("m2", R"({"id":"m2"})");
    EXPECT_TRUE(client.attachments("m2", account, {}).empty());
}

TEST_F(GmailClientTest, AStopRequestEndsACallWithCancelled) {
    HttpsReply slow = HttpsReply::text(200, R"({"emailAddress":"max@example.org"})");
    // The reply trickles in steps of 200 ms, so the stop after 300 ms comes while the call is
    // still waiting for it.
    slow.dripInterval = std::chrono::milliseconds(200);
    google.overrideReply("profile", slow);
    std::stop_source stop;
    // Declared after the stop source, so it is destroyed and joined first; the source it refers to
    // outlives the thread.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    EXPECT_EQ(outcomeOf([&] { client.account(stop.get_token()); }), failed(Case::cancelled));
}

}  // namespace
}  // namespace mail_intake
