/*
 * Runs a small HTTPS server on the loopback address inside the test process, with certificates
 * made on the spot, and records what clients send. One acceptor thread waits for connections and
 * gives each its own thread, which does the TLS handshake and then answers requests one after
 * another until either side ends it. Replies come from a handler the test can swap while the
 * server runs, and they can be slowed, cut short or made endless. Test and server threads share
 * one State under its mutex; the destructor raises the stop flag, interrupts blocked socket calls
 * and sleeps, and joins the threads.
 */
#include "support_testing/https_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "test_certificates.hpp"

namespace support::testing {

namespace {

// In bytes, so 1 MiB. The size is checked before a read, so the buffer can pass it by one read of
// up to 16 KiB.
constexpr std::size_t kMaximumRequestHead = 1 << 20;

// Changes the letters A to Z and no other byte, so the result does not depend on the process
// locale.
std::string lowercaseASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

std::string decimal(std::uint64_t value, int base = 10) {
    // Room for the 20 decimal digits of the largest 64-bit value, or its 16 hexadecimal ones; a
    // base such as 2 would need a longer buffer.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value, base);
    return std::string(digits, written.ptr);
}

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

}  // namespace

// Header names match whatever their case. When a name occurs twice, the first one received wins.
std::optional<std::string> HttpsRequest::header(std::string_view name) const {
    const std::string wanted = lowercaseASCII(name);
    for (const auto& [key, value] : headers)
        if (lowercaseASCII(key) == wanted) return value;
    return std::nullopt;
}

// Without a '?' find gives npos, and substr then returns the whole target.
std::string HttpsRequest::path() const { return target.substr(0, target.find('?')); }

std::string HttpsRequest::query() const {
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

HttpsReply HttpsReply::text(int status, std::string body) {
    HttpsReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

HttpsReply HttpsReply::redirect(int status, std::string location) {
    HttpsReply reply = text(status, "moved");
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// Everything the threads touch. The names, paths, descriptors, port and TLS context are set before
// the acceptor starts and stay unchanged while threads run, so they are read without the lock; the
// fields after the mutex that change during serving are guarded by it.
struct HttpsFixture::State {
    std::vector<std::string> names;
    TemporaryFolder folder;
    std::string authorityFile;
    std::unique_ptr<SSL_CTX, ContextDeleter> context;
    // Closed when the state goes, also when the constructor fails midway.
    support::UniqueFd listener;
    // An eventfd that the acceptor polls beside the listener. It is written once, at the end, and
    // never read back, so it stays readable.
    support::UniqueFd wake;
    int port = 0;

    mutable std::mutex mutex;
    // Signals two things, the stop flag and a closed connection, so each waiter tests its own
    // condition.
    mutable std::condition_variable changed;
    bool stopping = false;
    Handler handler;
    std::vector<HttpsRequest> requests;
    // Keyed by path without the query. The transparent comparison lets hitCount look up a
    // string_view without building a string.
    std::map<std::string, std::size_t, std::less<>> hits;
    std::size_t accepts = 0;
    std::size_t openConnections = 0;
    // Sockets still owned by a connection thread. An entry leaves in the same locked step that
    // closes the descriptor, so the destructor cannot shut down a number the system has since
    // reused.
    std::set<int> connectionSockets;
    // Finished threads stay in the list until the destructor joins them.
    std::list<std::thread> connections;
    std::thread acceptor;

    void acceptLoop();
    void serve(int socket);
    bool serveOne(SSL* ssl, std::string& pending);
    bool sendReply(SSL* ssl, const HttpsReply& reply);
    // False once the fixture stops.
    bool sleepFor(std::chrono::milliseconds duration);
};

namespace {

bool writeAll(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        // SSL_write takes its length as an int, so long bodies go out in pieces of at most 64 KiB.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
        const int written = SSL_write(ssl, bytes.data(), chunk);
        // The sockets are blocking, so a result of zero or less means the connection has failed or
        // ended, not that a retry is due.
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Appends what arrives to the buffer; false when the peer has gone.
bool readMore(SSL* ssl, std::string& buffer) {
    char chunk[1 << 14];
    const int received = SSL_read(ssl, chunk, sizeof chunk);
    if (received <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(received));
    return true;
}

// Takes the head without its closing blank line. "GET /a?b=1 HTTP/1.1" gives the method "GET" and
// the target "/a?b=1"; the version is not looked at. A request line with fewer than two spaces
// gives nullopt.
std::optional<HttpsRequest> parseHead(std::string_view head) {
    HttpsRequest request;
    const auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) return std::nullopt;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const auto colon = line.find(':');
        // A line without a colon is skipped and does not fail the request.
        if (colon == std::string_view::npos) continue;
        // Blanks before the value are dropped; those after it are kept.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return request;
}

}  // namespace

bool HttpsFixture::State::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // Waits on the condition instead of sleeping, so the destructor can cut a long pause short. A
    // wake-up from another connection closing just tests the flag again and waits out the
    // remaining time.
    return !changed.wait_for(lock, duration, [this] { return stopping; });
}

void HttpsFixture::State::acceptLoop() {
    while (true) {
        pollfd watched[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            // A signal interrupted the wait, which says nothing about the sockets.
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so a stop wins over connections still waiting to be
        // accepted.
        if (watched[1].revents != 0) return;
        const int socket = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // Head and body go out in separate writes; without this the body
        // waits for the client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex);
        // The destructor sets the flag and walks the sockets under this same lock. So a new socket
        // is either registered in time to be shut down there, or is closed here without starting a
        // thread.
        if (stopping) {
            ::close(socket);
            return;
        }
        ++accepts;
        ++openConnections;
        connectionSockets.insert(socket);
        connections.emplace_back([this, socket] { serve(socket); });
    }
}

void HttpsFixture::State::serve(int socket) {
    SSL* ssl = SSL_new(context.get());
    if (ssl != nullptr && SSL_set_fd(ssl, socket) == 1 && SSL_accept(ssl) == 1) {
        std::string pending;
        // Bytes read beyond one request stay in pending and begin the next one, so the buffer must
        // outlive the single call.
        while (serveOne(ssl, pending)) {
        }
    }
    // Freeing the SSL object leaves the descriptor open, because SSL_set_fd does not hand over its
    // ownership; it is closed below under the lock.
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
    std::lock_guard lock(mutex);
    connectionSockets.erase(socket);
    ::close(socket);
    --openConnections;
    // Announced after the count has dropped, for waitUntilIdle.
    changed.notify_all();
}

// One request and its reply; false when the connection ends.
bool HttpsFixture::State::serveOne(SSL* ssl, std::string& pending) {
    std::size_t headEnd;
    // The buffer may already hold a whole head left over from the previous read, so it is searched
    // before anything is read.
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaximumRequestHead || !readMore(ssl, pending)) return false;
    }
    std::optional<HttpsRequest> request = parseHead(std::string_view(pending).substr(0, headEnd));
    if (!request) return false;
    std::size_t bodyLength = 0;
    if (auto length = request->header("Content-Length")) {
        // The whole value must be digits: "12x", "-1" and an empty value end the connection
        // without a reply. Without the header the body counts as empty.
        const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bodyLength);
        if (error != std::errc() || end != length->data() + length->size()) return false;
    }
    // Such a client holds its body back until it gets this interim answer, so it must go out
    // before the body is read.
    if (auto expect = request->header("Expect"); expect && lowercaseASCII(*expect) == "100-continue")
        if (!writeAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
    // The 4 is the length of the blank-line marker: a head ending at offset 50 with a body of 5
    // bytes makes a request of 59 bytes.
    const std::size_t requestEnd = headEnd + 4 + bodyLength;
    while (pending.size() < requestEnd)
        if (!readMore(ssl, pending)) return false;
    request->body = pending.substr(headEnd + 4, bodyLength);
    request->raw = pending.substr(0, requestEnd);
    pending.erase(0, requestEnd);

    Handler answer;
    {
        // Recorded before the reply is sent, so a client that has its answer can count on finding
        // the request in requests() and hitCount().
        std::lock_guard lock(mutex);
        requests.push_back(*request);
        ++hits[request->path()];
        // The handler is copied and then called without the lock, so a slow one does not hold up
        // other connections, and it may itself call the fixture's methods that lock. Several
        // connections can run copies at the same time.
        answer = handler;
    }
    const HttpsReply reply = answer ? answer(*request) : HttpsReply::text(404, "not found");
    if (!sendReply(ssl, reply)) return false;
    const auto connection = request->header("Connection");
    return !(connection && lowercaseASCII(*connection) == "close");
}

// Returns true when the connection can carry another request. False covers failed writes, a stop,
// a deliberate cut and replies whose end is the close itself.
bool HttpsFixture::State::sendReply(SSL* ssl, const HttpsReply& reply) {
    std::string head = "HTTP/1.1 " + decimal(static_cast<std::uint64_t>(reply.status)) + " " +
                       reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    switch (reply.framing) {
    case HttpsReply::Framing::contentLength:
        // An announced length replaces the real one, which lets a test promise more bytes than the
        // body has.
        head += "Content-Length: " + decimal(reply.announcedLength.value_or(reply.body.size())) + "\r\n";
        break;
    case HttpsReply::Framing::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
    case HttpsReply::Framing::closeDelimited: head += "Connection: close\r\n"; break;
    }
    head += "\r\n";
    if (!writeAll(ssl, head)) return false;

    const bool chunked = reply.framing == HttpsReply::Framing::chunked;
    auto sendPiece = [&](std::string_view piece) {
        if (!chunked) return writeAll(ssl, piece);
        // A chunk is its size in hexadecimal, the data and a line end: 26 bytes are sent after
        // "1a".
        return writeAll(ssl, decimal(piece.size(), 16) + "\r\n") && writeAll(ssl, piece) && writeAll(ssl, "\r\n");
    };
    const bool dripping = reply.dripInterval.count() > 0;
    // Counts body bytes without chunk framing, and runs on through the rounds of an endless reply.
    std::size_t sent = 0;
    bool paused = false;
    do {
        std::string_view body = reply.body;
        while (!body.empty()) {
            std::size_t size = dripping ? 1 : body.size();
            // Pieces are cut to end exactly at the next mark, so sent cannot pass it and the
            // unsigned subtractions do not wrap. With a 10-byte body, pauseAfter 4 and closeAfter
            // 7, it sends 4 bytes, pauses, sends 3 and returns false; the last 3 never go out.
            if (reply.closeAfter) size = std::min(size, *reply.closeAfter - sent);
            if (!paused && reply.pause.count() > 0) size = std::min(size, reply.pauseAfter - sent);
            // The size is zero when a mark lies at 0, as for a pause before the first byte. In
            // chunked framing an empty piece would end the body early.
            if (size > 0) {
                if (!sendPiece(body.substr(0, size))) return false;
                body.remove_prefix(size);
                sent += size;
            }
            if (reply.closeAfter && sent == *reply.closeAfter) return false;
            if (!paused && reply.pause.count() > 0 && sent == reply.pauseAfter) {
                paused = true;
                if (!sleepFor(reply.pause)) return false;
            }
            if (dripping && !body.empty() && !sleepFor(reply.dripInterval)) return false;
        }
        // The inner loop does not wait after the last byte, so the gap between two rounds is kept
        // here.
        if (reply.endless && dripping && !sleepFor(reply.dripInterval)) return false;
    } while (reply.endless && !reply.body.empty());

    // The zero-length chunk ends the body; a reply cut by closeAfter returns earlier and never
    // sends it.
    if (chunked && !writeAll(ssl, "0\r\n\r\n")) return false;
    if (reply.framing == HttpsReply::Framing::closeDelimited) return false;
    if (reply.framing == HttpsReply::Framing::contentLength && reply.announcedLength &&
        *reply.announcedLength > reply.body.size()) {
        // The client waits for bytes that never come; it decides when to go.
        std::string ignored;
        while (readMore(ssl, ignored)) ignored.clear();
        return false;
    }
    return true;
}

HttpsFixture::HttpsFixture(std::vector<std::string> serverNames, Issuer issuer) : state_(new State) {
    struct sigaction current {};
    // Writing to a socket the client has closed raises SIGPIPE, which by default kills the
    // process. Ignored, it becomes a failed write that writeAll reports.
    if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
        throw std::logic_error("HttpsFixture needs SIGPIPE ignored in the test's main");
    State& s = *state_;
    s.names = std::move(serverNames);

    const CertifiedKey authority = makeAuthority("Vaderuzuze Test Authority");
    const CertifiedKey other = makeAuthority("Vaderuzuze Untrusted Authority");
    // The authority file holds the first authority in both cases, so a client that trusts just
    // that file rejects a server certificate issued by the other.
    const CertifiedKey server =
        makeServerCertificate(s.names, issuer == Issuer::trustedAuthority ? authority : other);
    s.authorityFile = s.folder / "authority.pem";
    writeFile(s.authorityFile, pemText(authority.certificate.get()));

    s.context.reset(SSL_CTX_new(TLS_server_method()));
    if (!s.context || SSL_CTX_set_min_proto_version(s.context.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(s.context.get(), server.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(s.context.get(), server.key.get()) != 1)
        throw std::runtime_error("HttpsFixture: TLS context");

    s.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so the system picks a free one, and getsockname reads it
    // back.
    if (!s.listener || ::bind(s.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener.get(), 64) != 0 ||
        ::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("HttpsFixture: listening socket");
    s.port = ntohs(address.sin_port);
    s.wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (!s.wake) throw std::runtime_error("HttpsFixture: eventfd");
    // Started last, when all it reads is in place and no later step of the constructor can throw
    // while it runs.
    s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

HttpsFixture::~HttpsFixture() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        // Shutdown ends blocked reads and writes but leaves the descriptor to its thread, which
        // closes it.
        for (const int socket : s.connectionSockets) ::shutdown(socket, SHUT_RDWR);
    }
    s.changed.notify_all();
    const std::uint64_t one = 1;
    if (::write(s.wake.get(), &one, sizeof one) < 0) {
        // The acceptor also ends when its poll fails below.
    }
    // The acceptor is joined first, because it adds to the list walked next; after that the list
    // can be read without the lock. A handler still running is waited for.
    if (s.acceptor.joinable()) s.acceptor.join();
    for (auto& connection : s.connections) connection.join();
}

// Applies to requests whose handler has not been copied yet; one already being answered keeps the
// old handler.
void HttpsFixture::setHandler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void HttpsFixture::setReply(HttpsReply reply) {
    setHandler([reply = std::move(reply)](const HttpsRequest&) { return reply; });
}

int HttpsFixture::port() const { return state_->port; }
const std::vector<std::string>& HttpsFixture::serverNames() const { return state_->names; }
const std::string& HttpsFixture::authorityFile() const { return state_->authorityFile; }

// Entries in curl's CONNECT_TO form: host "a.test", fromPort 443 and fixture port 40000 give
// "a.test:443::40000". The empty third field keeps the host name, which the entries from resolve()
// then map to the loopback address.
std::vector<std::string> HttpsFixture::connectTo(const std::vector<std::string>& hosts, int fromPort) const {
    std::vector<std::string> entries;
    for (const auto& host : hosts)
        entries.push_back(host + ":" + decimal(static_cast<std::uint64_t>(fromPort)) + "::" +
                          decimal(static_cast<std::uint64_t>(state_->port)));
    return entries;
}

std::vector<std::string> HttpsFixture::resolve(const std::vector<std::string>& hosts) const {
    std::vector<std::string> entries;
    for (const auto& host : hosts) {
        entries.push_back(host + ":" + decimal(static_cast<std::uint64_t>(state_->port)) + ":127.0.0.1");
        // Should a request escape the CONNECT_TO entries, it still stays here.
        entries.push_back(host + ":443:127.0.0.1");
    }
    return entries;
}

std::vector<HttpsRequest> HttpsFixture::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t HttpsFixture::acceptCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepts;
}

// The path is compared exactly and without a query, so "/a" also counts requests for "/a?b=1".
std::size_t HttpsFixture::hitCount(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->hits.find(path);
    return found == state_->hits.end() ? 0 : found->second;
}

// Waits for connections to close, not just for replies, so a client holding one open keeps it
// waiting. It returns at once if nothing has been accepted yet.
void HttpsFixture::waitUntilIdle() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->openConnections == 0; });
}

}  // namespace support::testing
