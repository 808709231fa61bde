// The mail fetch the panel and the watch timer ask for. Without the intake
// wired in there is no usable Google client, so every fetch ends as one
// that cannot be configured; background fetching stays on, so that it
// resumes by itself once a client can be configured.
#include "coordinator/inbox_coordinator.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::fetchMail(bool) {
    if (state_.busy()) co_return;
    using mail_intake::MailIntakeError;
    state_.setStatus("Gmail: " + std::string(mail_intake::message(MailIntakeError::Case::configurationMissing)));
    co_return;
}

}  // namespace vaderuzuze
