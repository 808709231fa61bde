#pragma once
// The one-shot listener on 127.0.0.1 that receives the browser's redirect at
// the end of a sign-in. The first connection decides: a well-formed callback
// request is answered with a fixed page, anything else ends the sign-in
// unanswered. Every wait is bounded and polls non-blocking sockets, so a stop
// request is honoured within one sleep step.
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/unique_fd.hpp"

namespace mail_intake {

// Status line, three header lines, the empty line and a 21-byte body with no
// line end after it.
inline constexpr std::string_view kLoopbackReply =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n"
    "Zur\xC3\xBC" "ck zur Anwendung";
static_assert(kLoopbackReply.size() == 125);

struct LoopbackDeadlines {
    // The whole wait for the callback.
    std::chrono::steady_clock::duration callback = std::chrono::seconds(120);
    // The wait for one request line, once a connection is accepted.
    std::chrono::steady_clock::duration requestLine = std::chrono::seconds(5);
};

class LoopbackCallback {
public:
    static constexpr std::size_t kReadBytes = 2048;
    static constexpr std::size_t kMaximumLineBytes = 8192;

    // Opens the listener on a port the system picks; networkFailure when the
    // socket cannot be set up.
    explicit LoopbackCallback(LoopbackDeadlines deadlines = {});

    // "http://127.0.0.1:<port>/oauth2callback".
    const std::string& redirectURI() const noexcept { return redirectURI_; }
    int descriptor() const noexcept { return descriptor_.get(); }

    // Waits once for the callback and returns its URL. Fails with
    // MailIntakeError (cancelled at a deadline, authorizationDenied for a
    // refused request, networkFailure on the socket) or, on a stop request,
    // with support::CancellationError.
    std::string receive(std::stop_token stop);

    // Closes the listening socket; later connections are refused.
    void close() noexcept { descriptor_.reset(); }

private:
    std::string requestLine(int connection, std::chrono::steady_clock::time_point deadline,
                            const std::stop_token& stop);

    support::UniqueFd descriptor_;
    std::string redirectURI_;
    LoopbackDeadlines deadlines_;
};

}  // namespace mail_intake
