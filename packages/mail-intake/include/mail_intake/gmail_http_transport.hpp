#pragma once
// The real transport: HTTPS through libcurl to Google's two hosts only, a
// fresh connection per call, redirects returned instead of followed, nothing
// remembered between calls (no cookies, cache, HSTS or alt-svc files), TLS
// verification always on, and the byte cap enforced while the body arrives.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mail_intake/mail_http.hpp"

namespace mail_intake {

// Empty in the application. Tests point the production names at a local
// server through these, and nothing else: the URLs, the host check and the
// certificate's name check stay those of production.
struct GmailHTTPTransportOptions {
    // A PEM file of certificate authorities trusted instead of the system's.
    std::string certificateAuthorityFile;
    // libcurl CONNECT_TO entries ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT").
    std::vector<std::string> connectTo;
    // libcurl RESOLVE entries ("HOST:PORT:ADDRESS").
    std::vector<std::string> resolve;
    // No byte in either direction for this long ends the call.
    std::chrono::milliseconds idleLimit{30'000};
    // The whole exchange, connection included.
    std::chrono::milliseconds totalLimit{60'000};
    // Called with the size of every piece of body that arrives.
    std::function<void(std::size_t)> onBodyBytes;
};

class GmailHTTPTransport final : public MailHTTPTransport {
public:
    GmailHTTPTransport();
    explicit GmailHTTPTransport(GmailHTTPTransportOptions options);

    MailHTTPResponse perform(const MailHTTPRequest& request, std::int64_t maximumBytes,
                             std::stop_token stop) override;

private:
    GmailHTTPTransportOptions options_;
};

}  // namespace mail_intake
