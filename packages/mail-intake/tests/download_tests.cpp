// Downloads: the attachment endpoint's reply must match its descriptor and
// decode to a PDF of exactly the declared size; inline data needs no
// request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_fixture.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;
using support::Json;
using support::testing::HttpsReply;
using testing::base64URL;

// These are 35 bytes, which is not a multiple of three, so the padded base64 form ends in one "=".
// The size cases below depend on that length.
const std::string kPDF = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n";

// Describes an attachment that has an ID and leaves both optional fields empty, so a download has
// to ask the server.
GmailAttachmentDescriptor byAttachmentID(const std::string& account, std::int64_t size,
                                          const std::string& attachmentID = "A1",
                                          const std::string& messageID = "m1") {
    return {{account, messageID, attachmentID}, attachmentID, std::nullopt, size, std::nullopt};
}

struct DownloadCase {
    std::string name;
    // Makes the attachment endpoint's body. Made inside the case: the reply
    // over the gate is ~14 million characters, and the table is built and
    // copied every time the program starts.
    std::function<std::string()> reply;
    std::int64_t declaredSize;
    Outcome expected;
};

// Each row changes one thing about a reply that would otherwise match, so a failure points at a
// single check. The rows with one byte too few or too many keep the size field at 35 and send 34
// or 36 bytes, so only the decoded length gives them away. For the oversized text, a cap of 10 MiB
// gives base64URLTextLimit 3,495,254 groups and so 13,981,020 characters; the row sends one more
// and expects budgetExceeded, not invalidResponse.
std::vector<DownloadCase> downloadCases() {
    const auto size = static_cast<std::int64_t>(kPDF.size());
    const std::string data = base64URL(kPDF);
    // The returned lambda owns its text, so it stays valid after this function's locals are gone.
    auto body = [](const std::string& members) { return [text = "{" + members + "}"] { return text; }; };
    const std::string sizeField = "\"size\":" + std::to_string(size);
    std::string lineBroken = data;
    lineBroken.insert(8, "\\n");  // a JSON escape: the text holds a line break
    std::string notHyphen = kPDF;
    // Index 4 is the hyphen of "%PDF-". Replacing it keeps the length at 35, so the size checks
    // still pass and the file signature alone is wrong.
    notHyphen[4] = 'x';
    return {
        {"Matching", body(sizeField + ",\"data\":\"" + data + "\""), size, succeeded()},
        {"UnpaddedData", body(sizeField + ",\"data\":\"" + data.substr(0, data.find('=')) + "\""), size,
         succeeded()},
        {"SizeMissing", body("\"data\":\"" + data + "\""), size, failed(Case::invalidResponse)},
        {"SizeDifferent", body("\"size\":" + std::to_string(size + 1) + ",\"data\":\"" + data + "\""), size,
         failed(Case::invalidResponse)},
        {"DataMissing", body(sizeField), size, failed(Case::invalidResponse)},
        {"DataNull", body(sizeField + ",\"data\":null"), size, failed(Case::invalidResponse)},
        {"DecodedOneByteShort", body(sizeField + ",\"data\":\"" + base64URL(kPDF.substr(0, kPDF.size() - 1)) + "\""),
         size, failed(Case::invalidResponse)},
        {"DecodedOneByteLong", body(sizeField + ",\"data\":\"" + base64URL(kPDF + "x") + "\""), size,
         failed(Case::invalidResponse)},
        {"NoHyphenAfterPDF", body(sizeField + ",\"data\":\"" + base64URL(notHyphen) + "\""), size,
         failed(Case::invalidResponse)},
        {"LineBreakInData", body(sizeField + ",\"data\":\"" + lineBroken + "\""), size,
         failed(Case::invalidResponse)},
        {"TextOverTheGate",
         [sizeField] { return "{" + sizeField + ",\"data\":\"" + std::string(13'981'021, 'A') + "\"}"; }, size,
         failed(Case::budgetExceeded)},
        {"SizeAsText", body("\"size\":\"" + std::to_string(size) + "\",\"data\":\"" + data + "\""), size,
         failed(Case::invalidResponse)},
    };
}

// GoogleTest prints parameters through this overload; without it a failure would dump the struct's
// bytes.
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

// Combines the client fixture with a parameter, so each row gets a fresh server and client.
class DownloadTable : public GmailClientTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTable, ChecksTheReplyAgainstTheDescriptor) {
    const DownloadCase& c = GetParam();
    // Replaces the endpoint's whole reply, so no attachment has to be stored in the fake mailbox.
    // The status is 200 in every row, which leaves the body as the only cause of failure.
    google.overrideReply("messages/m1/attachments/A1", HttpsReply::text(200, c.reply()));
    std::string bytes;
    EXPECT_EQ(outcomeOf([&] { bytes = client.download(byAttachmentID(account, c.declaredSize), {}); }),
              c.expected);
    if (c.expected == succeeded()) {
        EXPECT_EQ(bytes, kPDF);
    }
    // Holds for failing rows too: a bad reply is neither retried nor refused before the request is
    // made.
    EXPECT_EQ(google.requestCount("messages/m1/attachments/A1"), 1U);
}

// The row's name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Replies, DownloadTable, ::testing::ValuesIn(downloadCases()),
                         [](const ::testing::TestParamInfo<DownloadCase>& param) { return param.param.name; });

// The first part carries its data in the message, the second only a size and no attachment ID.
// Both are listed, but only the first can be downloaded.
TEST_F(GmailClientTest, InlineDataIsServedWithoutARequest) {
    google.addMessage("m1", 1,
                      Json{{"mimeType", "multipart/mixed"},
                           {"parts",
                            {Json{{"partId", "0.1"},
                                  {"mimeType", "application/pdf"},
                                  {"body", {{"size", kPDF.size()}, {"data", base64URL(kPDF)}}}},
                             Json{{"partId", "0.2"}, {"mimeType", "application/pdf"}, {"body", {{"size", 5}}}}}}});
    const auto found = client.attachments("m1", account, {});
    ASSERT_EQ(found.size(), 2U);
    // Listing the attachments makes requests of its own, so the count is taken after it and
    // compared at the end.
    const std::size_t requestsSoFar = google.totalRequests();

    EXPECT_EQ(client.download(found[0], {}), kPDF);
    // A part ID only names an attachment; it never fetches one.
    EXPECT_EQ(outcomeOf([&] { client.download(found[1], {}); }), failed(Case::invalidResponse));
    EXPECT_EQ(google.totalRequests(), requestsSoFar);
}

// The ID contains "-" and "_", which must reach the request path unchanged.
TEST_F(GmailClientTest, ADownloadByAttachmentIDGoesToTheAttachmentsEndpoint) {
    google.setAttachment("m1", "ANGj-_x", kPDF);
    const auto descriptor = byAttachmentID(account, static_cast<std::int64_t>(kPDF.size()), "ANGj-_x");
    EXPECT_EQ(client.download(descriptor, {}), kPDF);
    EXPECT_EQ(google.requestCount("messages/m1/attachments/ANGj-_x"), 1U);

    // With neither an attachment ID nor inline data there is nothing to fetch from, and the call
    // must fail without a request.
    const GmailAttachmentDescriptor neither{{account, "m1", "0.3"}, std::nullopt, std::nullopt, 5, std::nullopt};
    EXPECT_EQ(outcomeOf([&] { client.download(neither, {}); }), failed(Case::invalidResponse));
    // A slash in the ID would add a segment to the request path, so the client has to refuse it
    // before sending.
    EXPECT_EQ(outcomeOf([&] { client.download(byAttachmentID(account, 5, "a/b"), {}); }),
              failed(Case::invalidResponse));
    // Still the one request of the successful download, which shows that both refusals happened
    // locally.
    EXPECT_EQ(google.totalRequests(), 1U);
}

}  // namespace
}  // namespace mail_intake
