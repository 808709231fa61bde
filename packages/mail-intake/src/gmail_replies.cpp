#include "mail_intake/gmail_replies.hpp"

#include <utility>

#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/mime_limits.hpp"

namespace mail_intake {

namespace {

using support::Json;

// The member's value, moved out of the object; none when absent or null.
std::optional<Json> takeMember(Json& object, std::string_view key) {
    if (!support::hasValue(object, key)) return std::nullopt;
    return std::move(*object.find(key));
}

// An optional string, type-checked like support::optionalString but moved
// rather than copied: inline attachment data can be megabytes.
std::optional<std::string> takeOptionalString(Json& object, std::string_view key) {
    std::optional<Json> value = takeMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) support::stringValue(*value, key);  // throws the decoding error
    return std::move(value->get_ref<std::string&>());
}

// Reads one node's own fields and hands back its children, still JSON.
std::optional<Json> readPart(Json& json, MIMEPart& part) {
    support::requireObject(json, "MIMEPart");
    part.partId = support::optionalString(json, "partId");
    part.mimeType = support::optionalString(json, "mimeType");
    part.filename = support::optionalString(json, "filename");
    if (std::optional<Json> body = takeMember(json, "body")) part.body = MIMEBody::fromJson(std::move(*body));
    std::optional<Json> children = takeMember(json, "parts");
    if (children) support::arrayValue(*children, "parts");
    return children;
}

// Builds the tree without recursion, consuming the JSON as it goes. Every
// node is read strictly, so a wrong type anywhere fails the decoding; a
// tree that holds more parts, or deeper ones, than the walk may visit is
// then refused as over budget instead of being kept whole: the walk would
// refuse it anyway, and a 16 MiB reply can hold millions of empty parts.
MIMEPart decodeTree(Json root) {
    struct Pending {
        Json json;
        MIMEPart* part;  // null once the tree is past the walk's reach
        int depth;
    };
    MIMEPart top;
    MIMEPart discarded;
    std::vector<Pending> pending;
    pending.push_back({std::move(root), &top, 0});
    long long count = 0;
    bool beyondReach = false;
    while (!pending.empty()) {
        Pending item = std::move(pending.back());
        pending.pop_back();
        ++count;
        if (item.depth > kMaximumMIMEDepth || count > kMaximumMIMEParts) beyondReach = true;
        MIMEPart& part = item.part != nullptr && !beyondReach ? *item.part : discarded;
        std::optional<Json> children = readPart(item.json, part);
        if (!children) continue;
        if (&part == &discarded) {
            for (auto& child : *children) pending.push_back({std::move(child), nullptr, item.depth + 1});
            continue;
        }
        part.parts.resize(children->size());
        for (std::size_t i = 0; i < children->size(); ++i)
            pending.push_back({std::move((*children)[i]), &part.parts[i], item.depth + 1});
    }
    if (beyondReach) throw MailIntakeError(MailIntakeError::Case::budgetExceeded);
    return top;
}

}  // namespace

GmailProfile GmailProfile::fromJson(Json json) {
    return GmailProfile{support::requireString(json, "emailAddress")};
}

GmailMessagePage GmailMessagePage::fromJson(Json json) {
    support::requireObject(json, "GmailMessagePage");
    GmailMessagePage page;
    if (support::hasValue(json, "messages")) {
        const Json& messages = support::arrayValue(support::requireObjectValue(json, "messages"), "messages");
        page.messages.reserve(messages.size());
        for (const auto& message : messages) {
            support::requireObject(message, "messages");
            page.messages.push_back(MessageID{support::requireString(message, "id")});
        }
    }
    page.nextPageToken = support::optionalString(json, "nextPageToken");
    return page;
}

MIMEBody MIMEBody::fromJson(Json json) {
    support::requireObject(json, "MIMEBody");
    MIMEBody body;
    body.attachmentId = support::optionalString(json, "attachmentId");
    body.size = support::optionalInt(json, "size");
    body.data = takeOptionalString(json, "data");
    return body;
}

MIMEPart::~MIMEPart() {
    if (parts.empty()) return;
    // Children are moved onto a list of their own before each part goes, so
    // every destructor below this one finds no children and returns.
    std::vector<MIMEPart> pending = std::move(parts);
    while (!pending.empty()) {
        MIMEPart part = std::move(pending.back());
        pending.pop_back();
        for (auto& child : part.parts) pending.push_back(std::move(child));
        part.parts.clear();
    }
}

GmailMessage GmailMessage::fromJson(Json json) {
    GmailMessage message;
    message.id = support::requireString(json, "id");
    if (std::optional<Json> payload = takeMember(json, "payload")) message.payload = decodeTree(std::move(*payload));
    return message;
}

}  // namespace mail_intake
