#pragma once
// Why a message's attachments cannot be imported: a reason of the message
// itself, which no later pass would find otherwise. The importer records
// such a message as refused and goes on with the next one, instead of
// failing every pass at it. A refusal for size or content stands for good;
// one for someone else's file at the target lasts until nothing stands
// there any more.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mail_intake/mail_intake_error.hpp"

namespace mail_intake {

enum class MessageRefusal {
    // A PDF part declares a size out of range, has no name or shares it
    // with another part, or the message is too large or nested too deeply.
    budget,
    // An "application/pdf" part whose bytes are no PDF.
    notPDF,
    // Someone else's entry stands at the attachment's name in the Gmail
    // folder.
    foreignFile,
};

// The name stored in the ledger.
std::string_view rawValue(MessageRefusal reason) noexcept;
std::optional<MessageRefusal> messageRefusalFromRawValue(std::string_view raw) noexcept;
// The German words the status line shows.
std::string_view description(MessageRefusal reason) noexcept;

// The failure of one attachment for such a reason. It is the mail intake
// error of its case as well, so that callers that do not look for the
// reason see the error they always saw.
class RefusedAttachment : public MailIntakeError {
public:
    // `target`: for foreignFile, the name in the Gmail folder that someone
    // else's entry holds.
    RefusedAttachment(Case errorCase, MessageRefusal reason, std::string target = {})
        : MailIntakeError(errorCase), reason_(reason), target_(std::move(target)) {}
    MessageRefusal reason() const noexcept { return reason_; }
    const std::string& target() const noexcept { return target_; }

private:
    MessageRefusal reason_;
    std::string target_;
};

}  // namespace mail_intake
