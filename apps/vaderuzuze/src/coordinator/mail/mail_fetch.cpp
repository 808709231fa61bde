// The mail fetch the panel (forced) and the watch timer (unforced) ask for:
// the folder check, one pass of the Gmail service, the wait until the
// coordinator is idle, the saved files into the manual import, and the
// outcome in the status line.
#include <QString>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coordinator/filing/database_failure_sentence.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/mail/gmail_folder_check.hpp"
#include "coordinator/mail/gmail_source_service.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/operations/cancellable_sleep.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using mail_intake::MailIntakeError;
using namespace std::chrono_literals;

constexpr auto kIdlePoll = 50ms;

// Only a refused or missing sign-in switches background fetching off: the
// user has to act before a pass can succeed. Everything else, a missing
// configuration included, may pass by itself.
bool switchesBackgroundOff(MailIntakeError::Case failure) {
    return failure == MailIntakeError::Case::authorizationDenied ||
           failure == MailIntakeError::Case::credentialsUnavailable;
}

bool switchesBackgroundOff(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MailIntakeError& error) {
        return switchesBackgroundOff(error.errorCase());
    } catch (...) {
        return false;
    }
}

std::string fetchedStatus(const mail_intake::GmailImportResult& result) {
    std::string status = kMailFetchStatusPrefix + decimalText(static_cast<long long>(result.files.size())) +
                         " lokale PDFs · " + decimalText(result.skipped) + " bereits übernommen";
    if (result.hasMore) status += " · weitere Nachrichten beim nächsten Abruf";
    if (!result.refused.empty()) {
        // Each reason once, in the order met: the user sees why, and that
        // these messages will not be tried again.
        std::vector<std::string_view> reasons;
        for (const auto& refused : result.refused) {
            const std::string_view reason = mail_intake::description(refused.reason);
            if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
        }
        const std::size_t count = result.refused.size();
        status += " · " + decimalText(static_cast<long long>(count)) +
                  (count == 1 ? " Nachricht abgelehnt (" : " Nachrichten abgelehnt (");
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            if (i > 0) status += ", ";
            status += reasons[i];
        }
        status += ")";
    }
    return status;
}

}  // namespace

QCoro::Task<> InboxCoordinator::fetchMail(bool force, CancellationFlag cancellation) {
    if (state_.busy()) co_return;
    const std::int64_t generation = scanGeneration_;
    std::exception_ptr failure;
    try {
        const std::string folder =
            ObservedSettings::shared().value(gmail_keys::directory, QString()).toString().toStdString();
        if (!isUsableGmailFolder(*this, folder)) throw MailIntakeError(MailIntakeError::Case::configurationMissing);
        GmailSourceService& service = gmailSource_ != nullptr ? *gmailSource_ : GmailSourceService::shared();
        auto fetched = co_await service.fetch(force, cancellation);
        // Not started, or watching stopped meanwhile: the saved files stay
        // in the folder, and the folder scan takes them in.
        if (!fetched || scanGeneration_ != generation) co_return;
        while (state_.busy() && scanGeneration_ == generation) {
            if (cancellation.isCancelled()) throw support::CancellationError();
            const bool slept = co_await sleepUnlessCancelled(kIdlePoll, cancellation);
            static_cast<void>(slept);
        }
        if (scanGeneration_ != generation) co_return;
        if (cancellation.isCancelled()) throw support::CancellationError();
        co_await importFiles(fetched->files);
        state_.setStatus(fetchedStatus(*fetched));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (switchesBackgroundOff(failure)) ObservedSettings::shared().setValue(gmail_keys::backgroundEnabled, false);
    // A database failure here is the Gmail intake's ledger's, not the
    // library's: the import of the saved files answers for itself.
    if (scanGeneration_ == generation && !cancellation.isCancelled())
        state_.setStatus(kMailFetchStatusPrefix +
                         databaseFailureSentence(failure, ProgramDatabase::mailImports)
                             .value_or(localizedDescription(failure)));
}

}  // namespace vaderuzuze
