#pragma once
// One PDF attachment of a message: who it belongs to, and where its bytes
// come from.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace mail_intake {

struct GmailAttachmentIdentity {
    // The account key (see GmailClient::account).
    std::string account;
    // The Gmail message ID.
    std::string message;
    // The part ID, or the part's attachment ID when it has none.
    std::string attachment;

    // 64 lowercase hexadecimal digits naming the attachment in the import
    // ledger and in the saved file's name: SHA-256 of the three texts, each
    // written as its UTF-8 length, a colon and the text, so that no two
    // triples give the same hashed text.
    std::string key() const;

    // {"account": ..., "message": ..., "attachment": ...}
    support::Json toJson() const;
    // Throws support::DecodingError.
    static GmailAttachmentIdentity fromJson(const support::Json& json);

    friend bool operator==(const GmailAttachmentIdentity&, const GmailAttachmentIdentity&) = default;
};

struct GmailAttachmentDescriptor {
    GmailAttachmentIdentity identity;
    // The body's attachment ID: the bytes are fetched by it.
    std::optional<std::string> attachmentID;
    // The body's inline data in base64url, when the message carries it.
    std::optional<std::string> encodedData;
    // The declared size in bytes, from 1 to 10,485,760.
    std::int64_t size = 0;
    // The identity by the attachment ID, which import ledgers of earlier
    // versions recorded, when the part has both IDs.
    std::optional<GmailAttachmentIdentity> formerIdentity;

    friend bool operator==(const GmailAttachmentDescriptor&, const GmailAttachmentDescriptor&) = default;
};

}  // namespace mail_intake

template <>
struct std::hash<mail_intake::GmailAttachmentIdentity> {
    std::size_t operator()(const mail_intake::GmailAttachmentIdentity& identity) const noexcept;
};
