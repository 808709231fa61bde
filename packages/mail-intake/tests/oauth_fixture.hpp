#pragma once
// The sign-in wired to fake-google through the real transport, with the real
// listener, the fake browser and the in-memory store. The clock is the real
// one unless a test pins it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fake_browser.hpp"
#include "fake_google/fake_google.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/gmail_oauth.hpp"
#include "mail_intake/in_memory_credential_store.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace mail_intake::testing {

inline const std::string kClientID = "123-abc.apps.googleusercontent.com";

// How a call ended.
struct CallEnd {
    std::optional<MailIntakeError::Case> error;
    bool cancellation = false;
    bool ok() const { return !error && !cancellation; }
};

inline CallEnd endOf(const std::function<void()>& call) {
    CallEnd end;
    try {
        call();
    } catch (const MailIntakeError& error) {
        end.error = error.errorCase();
    } catch (const support::CancellationError&) {
        end.cancellation = true;
    }
    return end;
}

class OAuthTest : public ::testing::Test {
public:
    OAuthTest() { makeOAuth(); }

    void makeOAuth() {
        browser = std::make_unique<FakeBrowser>(google.transportOptions());
        GmailOAuthEnvironment environment;
        // A lost browser ends the test in seconds, not in two minutes.
        environment.deadlines.callback = std::chrono::seconds(10);
        environment.now = [this] { return pinnedNow.value_or(support::Date::now()); };
        environment.random = [this](unsigned char* bytes, std::size_t count) {
            return randomWorks && GmailOAuthEnvironment::defaultRandomBytes(bytes, count);
        };
        oauth = std::make_unique<GmailOAuth>(
            transport, store, [this](const std::string& url) { return browser->open(url); }, environment);
    }

    // A new browser for the next sign-in.
    void newBrowser() { browser = std::make_unique<FakeBrowser>(google.transportOptions()); }

    GmailOAuthConfiguration configuration(std::string secret = "") const { return {kClientID, std::move(secret)}; }

    FakeGoogle google;
    GmailHTTPTransport transport{google.transportOptions()};
    InMemoryCredentialStore store;
    std::unique_ptr<FakeBrowser> browser;
    std::optional<support::Date> pinnedNow;
    bool randomWorks = true;
    std::unique_ptr<GmailOAuth> oauth;
};

}  // namespace mail_intake::testing
