// The service as it stands without the intake wired in: it pretends
// nothing. A sign-in fails as one that cannot be configured; removal
// succeeds because nothing is stored, and switches background fetching off
// as every removal does.
#include <QVariant>

#include "coordinator/mail/gmail_source_service.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace vaderuzuze {
namespace {

class UnconfiguredGmailSource final : public GmailSourceService {
public:
    void connect(const std::string&, const std::string&) override {
        throw mail_intake::MailIntakeError(mail_intake::MailIntakeError::Case::configurationMissing);
    }
    void disconnect(const std::string&) override {
        ObservedSettings::shared().setValue(gmail_keys::backgroundEnabled, false);
    }
    bool working() const override { return false; }
};

}  // namespace

std::shared_ptr<GmailSourceService> sharedGmailSourceService() {
    static const auto service = std::make_shared<UnconfiguredGmailSource>();
    return service;
}

}  // namespace vaderuzuze
