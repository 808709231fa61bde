/*
 * Turns the account, message and attachment that name one Gmail attachment into a digest key, a
 * JSON object and a hash value; the JSON form reads back through the same three names.
 */
#include "mail_intake/gmail_attachment.hpp"

#include <charconv>
#include <string_view>

#include "support/sha256.hpp"

namespace mail_intake {

namespace {

// The length prefix keeps the pieces apart: "ab" and "c" give "2:ab1:c", "a" and "bc" give
// "1:a2:bc", where plain joining would give "abc" for both.
void appendLengthPrefixed(std::string& text, std::string_view piece) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, piece.size());
    text.append(digits, written.ptr);
    text.push_back(':');
    text.append(piece);
}

}  // namespace

std::string GmailAttachmentIdentity::key() const {
    std::string text;
    appendLengthPrefixed(text, account);
    appendLengthPrefixed(text, message);
    appendLengthPrefixed(text, attachment);
    return support::sha256Hex(text);
}

support::Json GmailAttachmentIdentity::toJson() const {
    return support::Json{{"account", account}, {"message", message}, {"attachment", attachment}};
}

GmailAttachmentIdentity GmailAttachmentIdentity::fromJson(const support::Json& json) {
    return GmailAttachmentIdentity{support::requireString(json, "account"),
                                   support::requireString(json, "message"),
                                   support::requireString(json, "attachment")};
}

}  // namespace mail_intake

// Works out as 961 * account + 31 * message + attachment, wrapping in size_t, so the three fields
// weigh differently.
std::size_t std::hash<mail_intake::GmailAttachmentIdentity>::operator()(
    const mail_intake::GmailAttachmentIdentity& identity) const noexcept {
    const std::hash<std::string> hash;
    std::size_t value = hash(identity.account);
    value = value * 31 + hash(identity.message);
    return value * 31 + hash(identity.attachment);
}
