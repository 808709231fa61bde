/*
 * Reads Gmail over its REST interface: the account a token belongs to, the messages that may hold
 * PDFs, the PDF parts of a message, and the bytes of one part. Requests share one GET helper that
 * adds the bearer token, a timeout and a byte limit, and decodes the reply. An import takes the
 * account first, then a page of message IDs, then a message's descriptors, then one download per
 * new descriptor. The descriptor carries the size and the attachment ID or inline data from
 * listing to download, which checks the bytes against it.
 */
#include "mail_intake/gmail_client.hpp"

#include <charconv>
#include <utility>

#include "mail_intake/gmail_endpoints.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/message_refusal.hpp"
#include "mail_intake/mime_limits.hpp"
#include "mail_intake/response_decoding.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;

// The transport takes the smaller of this and its own total limit.
constexpr std::chrono::seconds kRequestTimeout{60};
constexpr std::string_view kPDFSignature = "%PDF-";

// 24 characters are enough: the longest value, -9223372036854775808, takes 20. to_chars writes no
// terminator, so the string ends at written.ptr.
std::string decimal(std::int64_t value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, written.ptr);
}

// Type or file name alone is enough, in any letter case: "application/octet-stream" named
// "Scan.PDF" counts, a part with neither does not.
bool isPDF(const MIMEPart& part) {
    if (part.mimeType && support::lowercased(*part.mimeType) == "application/pdf") return true;
    return part.filename && support::lowercased(*part.filename).ends_with(".pdf");
}

// A PDF part that cannot be fetched, or claims a size the import refuses,
// counts against the budget.
GmailAttachmentDescriptor descriptorOf(const MIMEPart& part, std::string_view messageID,
                                       std::string_view account) {
    // The importer turns this case, when it comes from listing a message, into a refusal of the
    // whole message, so one such part also keeps back the message's other PDFs.
    if (!part.body) throw MailIntakeError(Case::budgetExceeded);
    const MIMEBody& body = *part.body;
    if (!body.size || *body.size < 1 || *body.size > GmailClient::kAttachmentBytes)
        throw MailIntakeError(Case::budgetExceeded);
    // The part ID names the attachment: the service issues a new
    // attachment ID each time it serves the message, the part ID stays.
    // The root part's ID is empty, and names it as well as any.
    const std::optional<std::string>& identifier = part.partId ? part.partId : body.attachmentId;
    // An empty ID passes only as a part ID; an empty attachment ID standing in for a missing part
    // ID names nothing.
    if (!identifier || (!part.partId && identifier->empty())) throw MailIntakeError(Case::budgetExceeded);
    GmailAttachmentDescriptor descriptor{
        GmailAttachmentIdentity{std::string(account), std::string(messageID), *identifier},
        body.attachmentId, body.data, *body.size, std::nullopt};
    // Ledgers written before named such an attachment by its attachment ID.
    if (part.partId && body.attachmentId && !body.attachmentId->empty())
        descriptor.formerIdentity = GmailAttachmentIdentity{std::string(account), std::string(messageID),
                                                            *body.attachmentId};
    return descriptor;
}

}  // namespace

GmailPageError::GmailPageError()
    : support::Error(std::string(kGmailPageErrorDomain), static_cast<int>(Case::invalidCursor),
                     // The platform's words for an error without a text of
                     // its own, in German as every platform description.
                     std::string(support::unknownFailureDescription()) +
                         " (MailIntake.GmailPageError Fehler 0.)") {}

GmailClient::GmailClient(std::string token, MailHTTPTransport& http) : token_(std::move(token)), http_(http) {}

// The path goes into the URL as given, so callers must run validateID on each ID they build into
// it; only the query passes through queryString.
template <typename Reply>
Reply GmailClient::get(std::string_view path, const QueryItems& query, std::int64_t maximumBytes,
                       bool invalidCursorOn400, std::stop_token stop) const {
    MailHTTPRequest request;
    request.url = "https://";
    request.url.append(gmail_endpoints::kRESTHost).append(gmail_endpoints::kRESTBasePath).append(path);
    if (!query.empty()) request.url.append("?").append(queryString(query));
    request.method = "GET";
    request.timeout = kRequestTimeout;
    request.headers.emplace_back("Authorization", "Bearer " + token_);
    const MailHTTPResponse response = http_.perform(request, maximumBytes, std::move(stop));
    // Told apart from other failures so that the importer can drop its saved cursor and start
    // again from the first page.
    if (invalidCursorOn400 && response.status == 400) throw GmailPageError();
    return decodeResponse<Reply>(response);
}

// Admits 1 to 2048 letters, digits, "_" and "-". An ID such as "a/b" or "a?b" would otherwise
// change the path or query of the request it is put into.
void GmailClient::validateID(std::string_view id) {
    if (id.empty() || id.size() > 2048) throw MailIntakeError(Case::invalidResponse);
    for (const char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) throw MailIntakeError(Case::invalidResponse);
    }
}

std::string GmailClient::account(std::stop_token stop) const {
    const auto profile = get<GmailProfile>("profile", {}, kProfileReplyBytes, false, std::move(stop));
    if (profile.emailAddress.empty()) throw MailIntakeError(Case::invalidResponse);
    return support::sha256Hex(support::lowercased(profile.emailAddress));
}

GmailMessagePage GmailClient::page(const std::optional<std::string>& cursor, std::int64_t after,
                                   std::stop_token stop) const {
    QueryItems query{{"q", "has:attachment filename:pdf after:" + decimal(after)},
                     {"maxResults", decimal(kPageSize)}};
    if (cursor) query.emplace_back("pageToken", *cursor);
    // A 400 is blamed on the cursor only if one was sent; on a first page it stays an ordinary
    // failed reply.
    return get<GmailMessagePage>("messages", query, kPageReplyBytes, cursor.has_value(), std::move(stop));
}

std::vector<GmailAttachmentDescriptor> GmailClient::attachments(std::string_view messageID,
                                                                std::string_view account,
                                                                std::stop_token stop) const {
    validateID(messageID);
    const auto message = get<GmailMessage>("messages/" + std::string(messageID), {{"format", "full"}},
                                           kMessageReplyBytes, false, std::move(stop));
    // Identities are built from the requested ID, so a reply about another message would file its
    // parts under the wrong name.
    if (message.id != messageID) throw MailIntakeError(Case::invalidResponse);
    std::vector<GmailAttachmentDescriptor> result;
    if (!message.payload) return result;
    collect(*message.payload, messageID, account, result);
    return result;
}

// Walks the tree parent first: for parts A (holding A1) and B the order is A, A1, B. The stack
// points into the payload, which must stay unchanged until the walk ends.
void GmailClient::collect(const MIMEPart& payload, std::string_view messageID, std::string_view account,
                          std::vector<GmailAttachmentDescriptor>& result) {
    // An explicit stack instead of recursion: children are pushed last
    // first, so they are visited in array order.
    std::vector<const MIMEPart*> pending{&payload};
    while (!pending.empty()) {
        const MIMEPart* visited = pending.back();
        pending.pop_back();
        if (result.size() > kMaximumCollectedPDFParts) throw MailIntakeError(Case::budgetExceeded);
        if (isPDF(*visited)) {
            GmailAttachmentDescriptor descriptor = descriptorOf(*visited, messageID, account);
            // Two parts of one name would be taken for one attachment.
            for (const auto& earlier : result)
                if (earlier.identity == descriptor.identity) throw MailIntakeError(Case::budgetExceeded);
            result.push_back(std::move(descriptor));
        }
        // The children of a PDF part are visited as well.
        for (auto child = visited->parts.rbegin(); child != visited->parts.rend(); ++child)
            pending.push_back(&*child);
    }
}

// An attachment ID takes precedence over inline data; a descriptor with neither is an error. Both
// ways end in the same size and signature checks.
std::string GmailClient::download(const GmailAttachmentDescriptor& descriptor, std::stop_token stop) const {
    std::string bytes;
    if (descriptor.attachmentID) {
        validateID(*descriptor.attachmentID);
        validateID(descriptor.identity.message);
        const auto body = get<MIMEBody>(
            "messages/" + descriptor.identity.message + "/attachments/" + *descriptor.attachmentID, {},
            kAttachmentReplyBytes, false, std::move(stop));
        // The size in this reply must repeat the one listed, since the importer has already
        // counted that size against its budget.
        if (!body.size || *body.size != descriptor.size || !body.data) throw MailIntakeError(Case::invalidResponse);
        bytes = decodedBase64URL(*body.data, kAttachmentBytes);
    } else if (descriptor.encodedData) {
        bytes = decodedBase64URL(*descriptor.encodedData, kAttachmentBytes);
    } else {
        throw MailIntakeError(Case::invalidResponse);
    }
    // Checks the decoded bytes, not the claimed number: a part listed with 1200 bytes that decodes
    // to 1199 fails here, inline data included.
    if (static_cast<std::int64_t>(bytes.size()) != descriptor.size) throw MailIntakeError(Case::invalidResponse);
    // The message's own content, the same at every fetch.
    if (!bytes.starts_with(kPDFSignature)) throw RefusedAttachment(Case::invalidResponse, MessageRefusal::notPDF);
    return bytes;
}

}  // namespace mail_intake
