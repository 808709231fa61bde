// The MIME walk over scripted trees served by fake-google: which parts are
// PDFs, which descriptors they give, and where the walk's limits lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;
using support::Json;

// Each part starts with the same part ID "0" and without a body. Trees here hold hundreds of such
// text parts and still pass, so a repeated part ID counts only between PDFs.
Json part(const std::string& mimeType, const std::string& filename = "") {
    Json json{{"partId", "0"}, {"mimeType", mimeType}, {"filename", filename}};
    return json;
}

// A PDF part fetched by that attachment ID, with the part ID "p" + the ID.
Json pdf(const std::string& attachmentID, std::int64_t size = 100) {
    Json json = part("application/pdf", "Rechnung.pdf");
    // The prefix keeps the part ID different from the attachment ID, so a result shows which of
    // the two named the attachment.
    json["partId"] = "p" + attachmentID;
    json["body"] = Json{{"attachmentId", attachmentID}, {"size", size}};
    return json;
}

// Keeps the parent's own fields, so a PDF part can be given children and remain a PDF part with a
// body.
Json withChildren(Json parent, std::vector<Json> children) {
    parent["parts"] = Json(std::move(children));
    return parent;
}

Json mixed(std::vector<Json> children) { return withChildren(part("multipart/mixed"), std::move(children)); }

// A chain of multipart parts with the innermost at that depth.
Json atDepth(int depth, Json innermost) {
    // Wraps from the inside out. The root counts as depth 0, so 24 rounds put the innermost part
    // at depth 24.
    for (int i = 0; i < depth; ++i) innermost = withChildren(part("multipart/mixed"), {std::move(innermost)});
    return innermost;
}

// The fields of a descriptor that the tables compare, without account and message. The attachment
// is the name in the identity; the attachment ID is what the service calls it, and the two may
// differ.
struct Found {
    std::string attachment;
    std::optional<std::string> attachmentID;
    std::optional<std::string> encodedData;
    std::int64_t size;

    friend bool operator==(const Found&, const Found&) = default;
};

// Makes a failed comparison readable: the result for pdf("A") prints as "pA/A/-/100", with a dash
// for an absent value.
std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << found.attachment << "/" << found.attachmentID.value_or("-") << "/"
               << found.encodedData.value_or("-") << "/" << found.size;
}

struct WalkCase {
    std::string name;
    Json payload;
    std::vector<Found> expected;
    // When set, expected is not looked at, because the test ends after comparing the outcome.
    std::optional<Case> error;
};

// The results that go with parts made by pdf(): named by "p" and the ID, fetched by the ID, with
// no inline data.
std::vector<Found> byID(std::initializer_list<std::string> ids, std::int64_t size = 100) {
    std::vector<Found> found;
    for (const auto& id : ids) found.push_back({"p" + id, id, std::nullopt, size});
    return found;
}

std::vector<WalkCase> walkCases() {
    std::vector<WalkCase> cases;
    {
        Json upper = pdf("U");
        upper["mimeType"] = "APPLICATION/PDF";
        // Counts as a PDF by its name alone, since the type is a general one. The next part shows
        // that the name has to end in the extension: "x.pdf.txt" merely contains it and is left
        // out.
        Json named = part("application/octet-stream", "X.PDF");
        named["partId"] = "pN";
        named["body"] = Json{{"attachmentId", "N"}, {"size", 100}};
        Json notPDF = part("text/plain", "x.pdf.txt");
        notPDF["body"] = Json{{"attachmentId", "T"}, {"size", 100}};
        cases.push_back({"TypeOrNameInAnyCase", mixed({upper, notPDF, named}), byID({"U", "N"}), std::nullopt});
    }
    {
        // Has no file name, so its type alone makes it a PDF. Without an attachment ID the data in
        // the body is handed on still encoded; its 12 base64 characters stand for 9 bytes, the
        // size given.
        Json inline_ = part("application/pdf");
        inline_["partId"] = "0.1";
        inline_["body"] = Json{{"size", 9}, {"data", "JVBERi0xLjcK"}};
        cases.push_back({"PartIDStandsInForTheAttachmentID", mixed({inline_}),
                         {{"0.1", std::nullopt, "JVBERi0xLjcK", 9}}, std::nullopt});
    }
    {
        // The service issues a new attachment ID at each fetch; the part ID
        // stays, and names the attachment.
        Json both = pdf("ANGjdJ8");
        both["partId"] = "1.2";
        cases.push_back({"PartIDNamesAPartThatHasBoth", mixed({both}), {{"1.2", "ANGjdJ8", std::nullopt, 100}},
                         std::nullopt});
        // With no part ID present, the attachment ID takes its place as the name.
        Json byAttachment = pdf("A");
        byAttachment.erase("partId");
        cases.push_back({"AttachmentIDOnlyWithoutAPartID", mixed({byAttachment}), {{"A", "A", std::nullopt, 100}},
                         std::nullopt});
        // An empty part ID is still a part ID: it becomes the name, and the walk does not fall
        // back to the attachment ID as it does when the field is absent.
        Json root = pdf("R");
        root["partId"] = "";
        cases.push_back({"TheRootPartsEmptyPartIDIsItsName", root, {{"", "R", std::nullopt, 100}}, std::nullopt});
        // Both parts named "pA" are sound by themselves. The repeated name fails the whole
        // message, even with a different part between them.
        cases.push_back({"TwoPartsOfOneNameFailTheMessage", mixed({pdf("A"), both, pdf("A")}), {},
                         Case::budgetExceeded});
    }
    // The limit is 10 × 1024 × 1024 = 10,485,760 bytes and is itself allowed; the case with one
    // byte more fails.
    cases.push_back({"LargestSize", mixed({pdf("A", 10'485'760)}), byID({"A"}, 10'485'760), std::nullopt});
    cases.push_back({"SizeZero", mixed({pdf("A", 0)}), {}, Case::budgetExceeded});
    cases.push_back({"SizeOneOverTheLimit", mixed({pdf("A", 10'485'761)}), {}, Case::budgetExceeded});
    {
        Json noSize = pdf("A");
        noSize["body"].erase("size");
        cases.push_back({"SizeMissing", mixed({noSize}), {}, Case::budgetExceeded});
        Json noBody = pdf("A");
        noBody.erase("body");
        cases.push_back({"BodyMissing", mixed({noBody}), {}, Case::budgetExceeded});
        // An empty attachment ID cannot stand in as a name, unlike the empty part ID of the root
        // above.
        Json emptyID = pdf("");
        emptyID.erase("partId");
        cases.push_back({"EmptyAttachmentIDWithoutPartID", mixed({emptyID}), {}, Case::budgetExceeded});
        Json noID = pdf("A");
        noID["body"].erase("attachmentId");
        noID.erase("partId");
        cases.push_back({"NoIdentifierAtAll", mixed({noID}), {}, Case::budgetExceeded});
    }
    // A PDF part with children is reported itself and its children are still walked, parent first:
    // A, then B, then C.
    cases.push_back({"MultipartPDFAndItsChildren", withChildren(pdf("A"), {pdf("B"), mixed({pdf("C")})}),
                     byID({"A", "B", "C"}), std::nullopt});
    // Each child is finished before its next sibling starts, so B, two levels further down, comes
    // before C.
    cases.push_back({"ChildrenInArrayOrderDepthFirst",
                     mixed({mixed({pdf("A"), mixed({pdf("B")})}), pdf("C"), mixed({pdf("D")})}),
                     byID({"A", "B", "C", "D"}), std::nullopt});
    // One bad part costs the whole message: the good A and B before it are not returned.
    cases.push_back({"ABadPartAfterGoodOnesFailsTheMessage", mixed({pdf("A"), pdf("B"), pdf("C", 0)}), {},
                     Case::budgetExceeded});
    cases.push_back({"Depth24", atDepth(24, pdf("A")), byID({"A"}), std::nullopt});
    // The depth limit holds for parts of any type, so a text part one level too deep fails a
    // message that has no PDF at all.
    cases.push_back({"Depth25", atDepth(25, part("text/plain")), {}, Case::budgetExceeded});
    {
        // The root counts too: 998 text parts, one PDF and the multipart root make 1000. The text
        // part added afterwards makes 1001.
        std::vector<Json> children(998, part("text/plain"));
        children.push_back(pdf("A"));
        cases.push_back({"Parts1000", mixed(children), byID({"A"}), std::nullopt});
        children.push_back(part("text/plain"));
        cases.push_back({"Parts1001", mixed(children), {}, Case::budgetExceeded});
    }
    {
        std::vector<Json> children;
        std::vector<Found> expected;
        for (int i = 0; i < 51; ++i) {
            children.push_back(pdf("P" + std::to_string(i)));
            expected.push_back({"pP" + std::to_string(i), "P" + std::to_string(i), std::nullopt, 100});
        }
        // The number of PDFs is judged when another part follows, not when the last PDF is found.
        // So 51 PDFs pass as the last parts, while a single text part after them fails the
        // message.
        cases.push_back({"FiftyOnePDFsAsTheLastParts", mixed(children), expected, std::nullopt});
        children.push_back(part("text/plain"));
        cases.push_back({"FiftyOnePDFsAndOneMorePart", mixed(children), {}, Case::budgetExceeded});
    }
    {
        // Depth 30 is over the limit, yet the outcome is invalidResponse: a field of the wrong
        // type is reported ahead of the budget, however deep it lies.
        Json stringSize = part("text/plain");
        stringSize["body"] = Json{{"size", "12"}};
        cases.push_back({"StringSizeAtDepth30", atDepth(30, stringSize), {}, Case::invalidResponse});
    }
    return cases;
}

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class MIMEWalk : public GmailClientTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(MIMEWalk, FindsThePDFPartsWithinTheLimits) {
    const WalkCase& c = GetParam();
    // The case's tree becomes the payload of a served message, so it passes through the client's
    // own reading of the reply before the walk.
    google.addMessage("m1", 1, c.payload);
    std::vector<GmailAttachmentDescriptor> descriptors;
    const Outcome outcome = outcomeOf([&] { descriptors = client.attachments("m1", account, {}); });
    if (c.error) {
        EXPECT_EQ(outcome, failed(*c.error));
        return;
    }
    ASSERT_EQ(outcome, succeeded());
    std::vector<Found> found;
    for (const auto& descriptor : descriptors) {
        EXPECT_EQ(descriptor.identity.account, account);
        EXPECT_EQ(descriptor.identity.message, "m1");
        // Named by its part ID, it keeps the name that ledgers of earlier
        // versions gave it by its attachment ID.
        if (descriptor.attachmentID && descriptor.identity.attachment != *descriptor.attachmentID) {
            EXPECT_EQ(descriptor.formerIdentity, (GmailAttachmentIdentity{account, "m1", *descriptor.attachmentID}));
        } else {
            // There is no former name where the attachment ID already is the name, as for "A"
            // without a part ID, or where there is no attachment ID, as for the inline part "0.1".
            EXPECT_FALSE(descriptor.formerIdentity);
        }
        found.push_back({descriptor.identity.attachment, descriptor.attachmentID, descriptor.encodedData,
                         descriptor.size});
    }
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, MIMEWalk, ::testing::ValuesIn(walkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& param) { return param.param.name; });

// Takes the descriptors of a plainly named message as the measure and expects the same ones for
// each odd name.
TEST_F(GmailClientTest, AttachmentNamesNeverShapeTheDescriptors) {
    auto namedPDFs = [](const std::string& name) {
        Json byID = pdf("A");
        byID["filename"] = name;
        // Both parts are PDFs by type, one fetched by ID and one inline, so a name can neither
        // make them PDFs nor stop them from being so.
        Json byPart = part("application/pdf", name);
        byPart["partId"] = "0.2";
        byPart["body"] = Json{{"size", 9}, {"data", "JVBERi0xLjcK"}};
        return mixed({byID, byPart});
    };
    google.addMessage("plain", 1, namedPDFs("a.pdf"));
    const auto expected = client.attachments("plain", account, {});
    ASSERT_EQ(expected.size(), 2U);

    // The explicit length 6 keeps the zero byte and what follows it, where a plain literal would
    // end after the "a". The long name has 99,996 + 4 = 100,000 characters. The last literal is
    // split so that its f is not read into the hex escape.
    const std::vector<std::string> names = {
        "../../x.pdf", "/etc/passwd.pdf", std::string("a\0.pdf", 6), std::string(99'996, 'n') + ".pdf",
        "Rechnung\xE2\x80\xAE" "fdp.exe.pdf"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string id = "named" + std::to_string(i);
        google.addMessage(id, 1, namedPDFs(names[i]));
        auto found = client.attachments(id, account, {});
        ASSERT_EQ(found.size(), 2U) << i;
        for (auto& descriptor : found) {
            // The message ID is part of both identities and has to differ between the served
            // messages. Setting it to "plain" leaves the file name as the only possible source of
            // a difference.
            descriptor.identity.message = "plain";
            if (descriptor.formerIdentity) descriptor.formerIdentity->message = "plain";
        }
        EXPECT_EQ(found, expected) << i;
    }
}

// Writes the reply as text, so the test needs no nested JSON value of that depth. The total size
// must leave room for the structure, which takes 12 characters a level: at a million levels that
// is 12 million of the 16,777,216. With a smaller total the resize would cut the structure off.
std::string deepMessage(const std::string& id, int depth, std::size_t totalSize) {
    std::string text = R"({"id":")" + id + R"(","payload":)";
    for (int i = 0; i < depth; ++i) text += R"({"parts":[)";
    text += "{}";
    for (int i = 0; i < depth; ++i) text += "]}";
    const std::string padding = R"(,"padding":")";
    text += padding;
    // Two characters are kept back for the closing quote and brace, so the result has exactly the
    // requested size.
    text.resize(totalSize - 2, 'x');
    return text + "\"}";
}

TEST_F(GmailClientTest, AMillionDeepMessageOfSixteenMebibytesIsOverBudgetNotACrash) {
    const std::string reply = deepMessage("deep", 1'000'000, 16 * 1024 * 1024);
    ASSERT_EQ(reply.size(), 16'777'216U);
    google.setMessageReply("deep", reply);
    // The depth has to end as an ordinary budget error. Code that used a stack frame for each
    // level, in parsing, walking or freeing, could run out of stack at a million levels.
    EXPECT_EQ(outcomeOf([&] { client.attachments("deep", account, {}); }), failed(Case::budgetExceeded));
}

TEST_F(GmailClientTest, AMillionDeepArrayUnderAnUnknownKeyIsIgnored) {
    std::string reply = R"({"id":"m1","unknown":)";
    // The brackets balance, so the reply is valid JSON and the payload after them must still be
    // found. Depth under a key the client does not use does not count against the walk's limit.
    reply += std::string(1'000'000, '[') + std::string(1'000'000, ']');
    reply += R"(,"payload":{"partId":"1","mimeType":"application/pdf","body":{"attachmentId":"A","size":5}}})";
    google.setMessageReply("m1", reply);
    const auto found = client.attachments("m1", account, {});
    ASSERT_EQ(found.size(), 1U);
    // The attachment is named by its part ID "1", not by its attachment ID "A", as in the trees
    // above.
    EXPECT_EQ(found[0].identity.attachment, "1");
}

}  // namespace
}  // namespace mail_intake
