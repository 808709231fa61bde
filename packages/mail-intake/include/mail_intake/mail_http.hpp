#pragma once
// One HTTPS request and its reply, and the interface every network call of
// the mail intake passes through. Collaborators receive a transport; tests
// hand them one of their own.
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace mail_intake {

struct MailHTTPRequest {
    std::string url;
    std::string method = "GET";
    // Sent in this order, exactly as given.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The longest the whole exchange may take; the transport's own limits
    // still apply.
    std::chrono::milliseconds timeout{60'000};
};

struct MailHTTPResponse {
    // The status of the final reply: redirects are never followed.
    int status = 0;
    // The body, never longer than the call's byte cap.
    std::string data;
};

class MailHTTPTransport {
public:
    virtual ~MailHTTPTransport() = default;

    // Sends the request as built and returns the reply whatever its status.
    // A body longer than maximumBytes (announced or received) fails with
    // budgetExceeded; a stop request fails with cancelled; any other failure
    // of the exchange with networkFailure; a request the transport may not
    // send with invalidResponse. Every failure is a MailIntakeError.
    virtual MailHTTPResponse perform(const MailHTTPRequest& request, std::int64_t maximumBytes,
                                     std::stop_token stop) = 0;
};

}  // namespace mail_intake
