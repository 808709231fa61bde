/*
 * Listens on a loopback port for the browser's OAuth redirect and returns it as a full callback
 * URL. The constructor binds the socket and fixes redirectURI_, so the address is known before the
 * browser opens; receive then takes one connection, reads its request line through requestLine and
 * answers it. The sockets are non-blocking and polled with short sleeps, so that deadlines and
 * stop requests are noticed.
 */
#include "mail_intake/loopback_callback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "callback_url.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;
using Clock = std::chrono::steady_clock;

constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr auto kReadPause = std::chrono::milliseconds(20);
constexpr std::string_view kCallbackPath = "/oauth2callback";

[[noreturn]] void fail(Case errorCase) { throw MailIntakeError(errorCase); }

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw support::CancellationError();
}

bool setNonBlocking(int fd) { return ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0; }

// Runs of blanks count as one separator, so "GET  /x HTTP/1.1" still gives three parts and an
// empty line gives none.
std::vector<std::string_view> partsOf(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) parts.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

LoopbackCallback::LoopbackCallback(LoopbackDeadlines deadlines) : deadlines_(deadlines) {
    descriptor_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!descriptor_) fail(Case::networkFailure);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free one; getsockname below writes the chosen port back into
    // address, from which redirectURI_ is built.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(descriptor_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor_.get(), 2) != 0 || !setNonBlocking(descriptor_.get()) ||
        ::getsockname(descriptor_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        descriptor_.reset();
        fail(Case::networkFailure);
    }
    redirectURI_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + std::string(kCallbackPath);
}

// Serves a single connection: a request that is malformed or for another path ends the wait with
// an error instead of being skipped.
std::string LoopbackCallback::receive(std::stop_token stop) {
    const auto deadline = Clock::now() + deadlines_.callback;
    support::UniqueFd connection;
    for (;;) {
        if (Clock::now() >= deadline) fail(Case::cancelled);
        throwIfStopped(stop);
        connection.reset(::accept4(descriptor_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) break;
        // EAGAIN means no one has connected yet, and EINTR that a signal came first; both are
        // retried after the pause.
        if (errno != EAGAIN && errno != EINTR) fail(Case::networkFailure);
        std::this_thread::sleep_for(kAcceptPause);
    }
    // An accepted socket does not inherit O_NONBLOCK on Linux.
    if (!setNonBlocking(connection.get())) fail(Case::networkFailure);

    const std::string line = requestLine(connection.get(), deadline, stop);
    const auto parts = partsOf(line);
    if (parts.size() != 3 || parts[0] != "GET" || !parts[1].starts_with(std::string(kCallbackPath) + "?"))
        fail(Case::authorizationDenied);
    // parts[1] keeps its "?" and query once the path is cut off, so "/oauth2callback?code=x" adds
    // "?code=x" to the redirect URI.
    std::string callback = redirectURI_ + std::string(parts[1].substr(kCallbackPath.size()));
    if (!callbackURLParts(callback)) fail(Case::authorizationDenied);

    // A peer that has gone already must not raise SIGPIPE; the reply's fate
    // does not change the outcome.
    [[maybe_unused]] const auto sent = ::send(connection.get(), kLoopbackReply.data(), kLoopbackReply.size(),
                                              MSG_NOSIGNAL);
    return callback;
}

std::string LoopbackCallback::requestLine(int connection, Clock::time_point deadline, const std::stop_token& stop) {
    // The request line gets its own limit but never more time than the whole callback has left.
    const auto readDeadline = std::min(deadline, Clock::now() + deadlines_.requestLine);
    std::string buffer;
    char chunk[kReadBytes];
    for (;;) {
        if (Clock::now() >= readDeadline) fail(Case::cancelled);
        throwIfStopped(stop);
        const ssize_t count = ::recv(connection, chunk, sizeof chunk, 0);
        if (count > 0) {
            buffer.append(chunk, static_cast<std::size_t>(count));
            // The cap applies to everything received so far, not just the first line, and is
            // checked before the line end is looked for.
            if (buffer.size() > kMaximumLineBytes) fail(Case::authorizationDenied);
            // The whole buffer must be valid UTF-8, so a character split between two reads makes
            // the loop wait for its remaining bytes.
            if (const auto end = buffer.find("\r\n"); end != std::string::npos && support::isValidUTF8(buffer))
                return buffer.substr(0, end);
        } else if (count == 0) {
            fail(Case::authorizationDenied);
        } else if (errno != EAGAIN) {
            fail(Case::networkFailure);
        }
        std::this_thread::sleep_for(kReadPause);
    }
}

}  // namespace mail_intake
