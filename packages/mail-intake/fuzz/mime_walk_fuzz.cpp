// A full-message reply walked for its PDF parts, through the client as the
// importer calls it: the input is the body of the reply to message "m".
// Whatever comes back stays within the walk's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail_intake/gmail_client.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/mime_limits.hpp"

namespace {

class ReplayTransport final : public mail_intake::MailHTTPTransport {
public:
    explicit ReplayTransport(std::string body) : body_(std::move(body)) {}
    mail_intake::MailHTTPResponse perform(const mail_intake::MailHTTPRequest&, std::int64_t maximumBytes,
                                          std::stop_token) override {
        if (static_cast<std::int64_t>(body_.size()) > maximumBytes)
            throw mail_intake::MailIntakeError(mail_intake::MailIntakeError::Case::budgetExceeded);
        return {200, body_};
    }

private:
    std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_intake;
    ReplayTransport transport(std::string(reinterpret_cast<const char*>(data), size));
    const GmailClient client("token", transport);
    try {
        const auto found = client.attachments("m", "account", {});
        if (found.size() > kMaximumCollectedPDFParts + 1) std::abort();
        for (const auto& descriptor : found) {
            if (descriptor.size < 1 || descriptor.size > GmailClient::kAttachmentBytes) std::abort();
            if (descriptor.identity.account != "account" || descriptor.identity.message != "m") std::abort();
            if (descriptor.identity.attachment.empty()) std::abort();
        }
    } catch (const MailIntakeError&) {
    }
    return 0;
}
