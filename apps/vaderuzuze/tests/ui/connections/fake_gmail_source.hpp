#pragma once
// Plays the Gmail sign-in for the panel's tests: records what it was given,
// can hold a sign-in on a latch, fail it (with our error or a foreign one),
// or pretend a fetch runs. Its calls are coroutines on the main thread, as
// the real service's are.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "coordinator/mail/gmail_sign_in.hpp"
#include "coordinator/operations/cancellable_sleep.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace vaderuzuze::testing {

class FakeGmailSource final : public GmailSignIn {
public:
    using Case = mail_intake::MailIntakeError::Case;

    QCoro::Task<> connect(std::string clientID, std::string secret) override {
        {
            std::lock_guard lock(mutex_);
            connects_.emplace_back(clientID, secret);
        }
        while (holdSignIn) {
            const bool slept = co_await sleepUnlessCancelled(std::chrono::milliseconds(2), CancellationFlag());
            static_cast<void>(slept);
        }
        if (signInFailure) throw mail_intake::MailIntakeError(*signInFailure);
        if (foreignFailure) throw std::runtime_error(*foreignFailure);
    }

    QCoro::Task<> disconnect(std::string clientID) override {
        {
            std::lock_guard lock(mutex_);
            disconnects_.push_back(clientID);
        }
        if (fetching) throw mail_intake::MailIntakeError(Case::busy);
        ObservedSettings::shared().setValue(gmail_keys::backgroundEnabled, false);
        co_return;
    }

    bool working() const override { return fetching; }

    std::vector<std::pair<std::string, std::string>> connects() const {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    std::vector<std::string> disconnects() const {
        std::lock_guard lock(mutex_);
        return disconnects_;
    }

    std::atomic<bool> holdSignIn = false;
    std::atomic<bool> fetching = false;
    std::optional<Case> signInFailure;
    // Another library's exception, with its English text.
    std::optional<std::string> foreignFailure;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> connects_;
    std::vector<std::string> disconnects_;
};

}  // namespace vaderuzuze::testing
