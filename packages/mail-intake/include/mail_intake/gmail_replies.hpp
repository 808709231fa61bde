#pragma once
// The JSON replies of the Gmail REST interface, decoded strictly: a missing
// required field or a value of the wrong JSON type anywhere fails, unknown
// keys are ignored, and optional fields may be missing or null. Each
// fromJson throws support::DecodingError.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace mail_intake {

struct GmailProfile {
    std::string emailAddress;

    static GmailProfile fromJson(support::Json json);
};

struct MessageID {
    std::string id;

    friend bool operator==(const MessageID&, const MessageID&) = default;
};

struct GmailMessagePage {
    // Absent and null read as no messages.
    std::vector<MessageID> messages;
    std::optional<std::string> nextPageToken;

    static GmailMessagePage fromJson(support::Json json);
};

struct MIMEBody {
    std::optional<std::string> attachmentId;
    // JSON integers, and reals only when integral.
    std::optional<std::int64_t> size;
    // base64url.
    std::optional<std::string> data;

    static MIMEBody fromJson(support::Json json);
};

// One node of a message's MIME tree. A reply may nest parts a million deep,
// so building, moving and destroying a tree never recurse, and a tree is
// never copied.
struct MIMEPart {
    std::optional<std::string> partId;
    std::optional<std::string> mimeType;
    std::optional<std::string> filename;
    std::optional<MIMEBody> body;
    // Absent and null read as no parts.
    std::vector<MIMEPart> parts;

    MIMEPart() = default;
    MIMEPart(MIMEPart&&) noexcept = default;
    MIMEPart& operator=(MIMEPart&&) noexcept = default;
    MIMEPart(const MIMEPart&) = delete;
    MIMEPart& operator=(const MIMEPart&) = delete;
    ~MIMEPart();
};

struct GmailMessage {
    std::string id;
    std::optional<MIMEPart> payload;

    // The whole tree is decoded before anyone walks it. A tree deeper or
    // with more parts than mime_limits.hpp allows fails with MailIntakeError
    // budgetExceeded once every node has been read.
    static GmailMessage fromJson(support::Json json);
};

}  // namespace mail_intake
