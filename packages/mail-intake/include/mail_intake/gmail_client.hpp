#pragma once
// The four read-only Gmail REST requests of an import pass: the profile,
// one page of the message list, one full message with its PDF parts, and one
// attachment. Every request is a GET with the bearer token through the
// transport, under a byte cap of its own; every reply is checked before it
// is used. Each call blocks its caller's thread; the stop token ends it
// with cancelled.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail_intake/gmail_attachment.hpp"
#include "mail_intake/gmail_replies.hpp"
#include "mail_intake/mail_http.hpp"
#include "mail_intake/url_query.hpp"
#include "support/error.hpp"

namespace mail_intake {

inline constexpr std::string_view kGmailPageErrorDomain = "MailIntake.GmailPageError";

// The server refused a page token. It is no MailIntakeError: the importer
// answers it by listing again from the start.
class GmailPageError : public support::Error {
public:
    enum class Case { invalidCursor };

    GmailPageError();
    Case errorCase() const noexcept { return Case::invalidCursor; }
};

class GmailClient {
public:
    // Byte caps of the replies.
    static constexpr std::int64_t kProfileReplyBytes = 16'384;
    static constexpr std::int64_t kPageReplyBytes = 65'536;
    static constexpr std::int64_t kMessageReplyBytes = 16'777'216;
    static constexpr std::int64_t kAttachmentReplyBytes = 15'728'640;
    // The largest attachment, decoded.
    static constexpr std::int64_t kAttachmentBytes = 10'485'760;
    static constexpr int kPageSize = 25;

    // The transport must outlive the client.
    GmailClient(std::string token, MailHTTPTransport& http);

    // The account key: lowercase hexadecimal SHA-256 of the address,
    // lowercased. The address itself is not kept.
    std::string account(std::stop_token stop) const;

    // One page of messages with PDF attachments received after the baseline
    // (seconds since 1970). A refused cursor fails with GmailPageError.
    GmailMessagePage page(const std::optional<std::string>& cursor, std::int64_t after,
                          std::stop_token stop) const;

    // The message's PDF parts in walk order.
    std::vector<GmailAttachmentDescriptor> attachments(std::string_view messageID, std::string_view account,
                                                       std::stop_token stop) const;

    // The attachment's bytes: exactly the declared size, beginning "%PDF-".
    std::string download(const GmailAttachmentDescriptor& descriptor, std::stop_token stop) const;

private:
    template <typename Reply>
    Reply get(std::string_view path, const QueryItems& query, std::int64_t maximumBytes, bool invalidCursorOn400,
              std::stop_token stop) const;
    // 1 to 2,048 bytes of ASCII letters, digits, "_" and "-": safe inside a
    // request path.
    static void validateID(std::string_view id);
    // Depth-first, parts before their children, children in order; any bad
    // part ends the walk. The depth and part limits need no second look
    // here: a decoded message never exceeds them (GmailMessage::fromJson
    // refuses the tree as over budget).
    static void collect(const MIMEPart& payload, std::string_view messageID, std::string_view account,
                        std::vector<GmailAttachmentDescriptor>& result);

    std::string token_;
    MailHTTPTransport& http_;
};

}  // namespace mail_intake
