// Strict decoding of the Gmail replies: required fields and JSON types are
// checked everywhere, unknown keys ignored, null read as absent.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail_intake/gmail_replies.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/response_decoding.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;

// Decodes the body as a status 200 reply and gives the error case, or none when it was accepted.
// The decoded value is dropped. Only MailIntakeError is caught, so any other exception escapes and
// fails the test.
template <typename Reply>
std::optional<Case> failureOf(const std::string& body) {
    try {
        decodeResponse<Reply>({200, body});
    } catch (const MailIntakeError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Each row is one body and the outcome of decoding it, over all the reply types together.
TEST(GmailReplies, RefuseMissingFieldsAndWrongTypesAndIgnoreUnknownKeys) {
    const std::optional<Case> ok;
    const auto invalid = std::optional<Case>(Case::invalidResponse);
    // A null in a required field ends like a missing one: {"emailAddress":null} is invalid, while
    // a null payload or page token passes. Entries inside lists are held to the same rules as the
    // top level. A size may be written as a real if it is integral: 12.0 passes and 12.5 does not.
    const struct {
        std::string name;
        // A plain pointer to one instance of failureOf, which lets rows for different reply types
        // share a table.
        std::optional<Case> (*decode)(const std::string&);
        std::string body;
        std::optional<Case> expected;
    } rows[] = {
        {"profile", &failureOf<GmailProfile>, R"({"emailAddress":"a@b.c","x":[1,{"y":null}]})", ok},
        {"profile without address", &failureOf<GmailProfile>, R"({"messagesTotal":1})", invalid},
        {"profile with null address", &failureOf<GmailProfile>, R"({"emailAddress":null})", invalid},
        {"profile as an array", &failureOf<GmailProfile>, R"([])", invalid},
        {"page without fields", &failureOf<GmailMessagePage>, R"({"resultSizeEstimate":0})", ok},
        {"page with nulls", &failureOf<GmailMessagePage>, R"({"messages":null,"nextPageToken":null})", ok},
        {"page as a string", &failureOf<GmailMessagePage>, R"("messages")", invalid},
        {"messages as an object", &failureOf<GmailMessagePage>, R"({"messages":{"id":"a"}})", invalid},
        {"message entry without id", &failureOf<GmailMessagePage>, R"({"messages":[{"threadId":"a"}]})", invalid},
        {"message entry id a number", &failureOf<GmailMessagePage>, R"({"messages":[{"id":18}]})", invalid},
        {"message entry a string", &failureOf<GmailMessagePage>, R"({"messages":["a"]})", invalid},
        {"page token a number", &failureOf<GmailMessagePage>, R"({"nextPageToken":2})", invalid},
        {"message without id", &failureOf<GmailMessage>, R"({"payload":{}})", invalid},
        {"message with null payload", &failureOf<GmailMessage>, R"({"id":"a","payload":null})", ok},
        {"payload an array", &failureOf<GmailMessage>, R"({"id":"a","payload":[]})", invalid},
        {"partId a number", &failureOf<GmailMessage>, R"({"id":"a","payload":{"partId":1}})", invalid},
        {"mimeType a bool", &failureOf<GmailMessage>, R"({"id":"a","payload":{"mimeType":true}})", invalid},
        {"filename an object", &failureOf<GmailMessage>, R"({"id":"a","payload":{"filename":{}}})", invalid},
        {"parts an object", &failureOf<GmailMessage>, R"({"id":"a","payload":{"parts":{}}})", invalid},
        {"a part a string", &failureOf<GmailMessage>, R"({"id":"a","payload":{"parts":["x"]}})", invalid},
        {"body a string", &failureOf<GmailMessage>, R"({"id":"a","payload":{"body":"x"}})", invalid},
        {"nulls in a part", &failureOf<GmailMessage>,
         R"({"id":"a","payload":{"partId":null,"body":null,"parts":null,"headers":[{"name":"x"}]}})", ok},
        {"size an integer", &failureOf<MIMEBody>, R"({"size":12})", ok},
        {"size an integral real", &failureOf<MIMEBody>, R"({"size":12.0})", ok},
        {"size a fraction", &failureOf<MIMEBody>, R"({"size":12.5})", invalid},
        {"size a string", &failureOf<MIMEBody>, R"({"size":"12"})", invalid},
        {"size a bool", &failureOf<MIMEBody>, R"({"size":true})", invalid},
        {"attachmentId a number", &failureOf<MIMEBody>, R"({"attachmentId":5})", invalid},
        {"data an array", &failureOf<MIMEBody>, R"({"data":["QQ"]})", invalid},
        {"body nulls", &failureOf<MIMEBody>, R"({"attachmentId":null,"size":null,"data":null})", ok},
    };
    for (const auto& row : rows) EXPECT_EQ(row.decode(row.body), row.expected) << row.name;
}

// Accepting a reply is not enough: the fields must arrive unaltered, and parts and messages in the
// order they were sent.
TEST(GmailReplies, KeepTheValuesAndTheOrderOfParts) {
    const auto message = decodeResponse<GmailMessage>(
        {200, R"({"id":"18c0","payload":{"partId":"","mimeType":"multipart/mixed","parts":[
            {"partId":"0","mimeType":"text/plain","body":{"size":5,"data":"aGFsbG8"}},
            {"partId":"1","filename":"R.pdf","body":{"attachmentId":"ANGj","size":12.0}}]}})"});
    EXPECT_EQ(message.id, "18c0");
    ASSERT_TRUE(message.payload);
    const MIMEPart& payload = *message.payload;
    // An empty partId stays a present, empty text, whereas the filename, which the reply leaves
    // out, is none.
    EXPECT_EQ(payload.partId, "");
    EXPECT_EQ(payload.mimeType, "multipart/mixed");
    EXPECT_EQ(payload.filename, std::nullopt);
    EXPECT_FALSE(payload.body);
    ASSERT_EQ(payload.parts.size(), 2U);
    EXPECT_EQ(payload.parts[0].partId, "0");
    // The data stays as the text the reply carried; decoding it is not part of reading the reply.
    EXPECT_EQ(payload.parts[0].body->data, "aGFsbG8");
    EXPECT_EQ(payload.parts[1].filename, "R.pdf");
    EXPECT_EQ(payload.parts[1].body->attachmentId, "ANGj");
    // Sent as 12.0 and held as the integer 12.
    EXPECT_EQ(payload.parts[1].body->size, 12);

    const auto page = decodeResponse<GmailMessagePage>({200, R"({"messages":[{"id":"a"},{"id":"b"}],"nextPageToken":"t"})"});
    EXPECT_EQ(page.messages, (std::vector<MessageID>{{"a"}, {"b"}}));
    EXPECT_EQ(page.nextPageToken, "t");
}

// Builds a message whose innermost part sits under the given number of parents. Depth 2 gives a
// payload of {"parts":[{"parts":[X]}]}; depth 0 makes X the payload itself.
std::string nestedParts(int depth, const std::string& innermost) {
    std::string text = R"({"id":"m","payload":)";
    for (int i = 0; i < depth; ++i) text += R"({"parts":[)";
    text += innermost;
    // Each pair closes one list and its object; the brace added at the end closes the message.
    for (int i = 0; i < depth; ++i) text += "]}";
    return text + "}";
}

// The bodies come in pairs that differ only in a type, so the pair shows which of the two errors
// wins. An implementation that stopped at the budget before it had checked all types would report
// the wrong one.
TEST(GmailReplies, ATypeErrorAnywhereOutranksATreeTooLargeToWalk) {
    // Depth 30 is past the walk's reach; the wrong type there still decides.
    EXPECT_EQ(failureOf<GmailMessage>(nestedParts(30, R"({"body":{"size":"12"}})")), Case::invalidResponse);
    // Same depth with a proper size: now the depth decides. With 24 parents the tree is still
    // accepted.
    EXPECT_EQ(failureOf<GmailMessage>(nestedParts(30, R"({"body":{"size":12}})")), Case::budgetExceeded);
    EXPECT_EQ(failureOf<GmailMessage>(nestedParts(24, R"({"body":{"size":12}})")), std::nullopt);
    std::string wide = R"({"id":"m","payload":{"parts":[{})";
    // One part is already in the text and 999 follow, so the list has 1,000; the payload itself is
    // the one that goes over.
    for (int i = 1; i < 1000; ++i) wide += ",{}";
    EXPECT_EQ(failureOf<GmailMessage>(wide + "]}}"), Case::budgetExceeded);  // 1,001 parts
    // The wrong type is in the last part of the list, after a thousand good ones, and must still
    // be found.
    EXPECT_EQ(failureOf<GmailMessage>(wide + R"(,{"partId":7}]}})"), Case::invalidResponse);
}

// A destructor that called itself for each level would exhaust the stack at this depth, so
// MIMEPart has to take its tree apart iteratively. Defaulting its destructor or move operations
// again could bring the crash back.
TEST(MIMEPart, AMillionDeepTreeIsMovedAndDestroyedWithoutRecursion) {
    MIMEPart root;
    MIMEPart* innermost = &root;
    for (int i = 0; i < 1'000'000; ++i) {
        innermost->parts.emplace_back();
        // The pointer stays valid because each list gets exactly one element and is never grown
        // again.
        innermost = &innermost->parts.back();
    }
    innermost->filename = "deep.pdf";
    MIMEPart moved = std::move(root);
    EXPECT_EQ(moved.parts.size(), 1U);
    // Assigning an empty part makes the old tree go here, inside the test, and covers move
    // assignment onto a part that already holds one.
    moved = MIMEPart();
    EXPECT_TRUE(moved.parts.empty());
}

}  // namespace
}  // namespace mail_intake
