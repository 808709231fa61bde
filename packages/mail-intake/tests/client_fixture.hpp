/*
 * Lets tests run the real client and transport against a local fake server and compare how each
 * call ended. Requests pass from the client through the recorder to the transport, so a test can
 * inspect both what was sent and what the server counted. Calls are reduced to an Outcome, a plain
 * value that tables can hold and assertions can print.
 */
#pragma once
// A Gmail client wired to fake-google through the real transport, with a
// recording layer in between that shows what the client built.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_google/fake_google.hpp"
#include "mail_intake/gmail_client.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace mail_intake {

// Holds the inner transport by reference, so that one must outlive the recorder.
class RecordingTransport final : public MailHTTPTransport {
public:
    explicit RecordingTransport(MailHTTPTransport& inner) : inner_(inner) {}

    MailHTTPResponse perform(const MailHTTPRequest& request, std::int64_t maximumBytes,
                             std::stop_token stop) override {
        // Recorded before forwarding, so a request whose transfer throws is still listed. Entry i
        // of caps belongs to entry i of requests.
        requests.push_back(request);
        caps.push_back(maximumBytes);
        return inner_.perform(request, maximumBytes, std::move(stop));
    }

    std::vector<MailHTTPRequest> requests;
    std::vector<std::int64_t> caps;

private:
    MailHTTPTransport& inner_;
};

// What a call ended with: a MailIntakeError's case, a page error, or none.
struct Outcome {
    std::optional<MailIntakeError::Case> error;
    bool invalidCursor = false;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline Outcome succeeded() { return {}; }
inline Outcome failed(MailIntakeError::Case error) { return {error, false}; }
inline Outcome cursorRefused() { return {std::nullopt, true}; }

// Found by GoogleTest when a comparison fails, so the report shows a case name and not raw bytes.
inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    if (outcome.invalidCursor) return out << "GmailPageError.invalidCursor";
    if (outcome.error) return out << rawValue(*outcome.error);
    return out << "success";
}

// Any other exception type passes through and fails the test instead of being taken for an
// outcome. The call's return value is dropped, so callers store it inside the lambda.
template <typename Call>
Outcome outcomeOf(Call&& call) {
    try {
        call();
    } catch (const MailIntakeError& error) {
        return failed(error.errorCase());
    } catch (const GmailPageError&) {
        return cursorRefused();
    }
    return succeeded();
}

class GmailClientTest : public ::testing::Test {
protected:
    // The order of these members matters: each of the next three is initialised from the one
    // before it, and destruction runs in reverse, with the server last.
    testing::FakeGoogle google;
    GmailHTTPTransport transport{google.transportOptions()};
    RecordingTransport recording{transport};
    GmailClient client{std::string(testing::kFakeAccessToken), recording};
    const std::string account = std::string(64, 'a');
};

}  // namespace mail_intake
