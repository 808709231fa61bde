#pragma once
// A local HTTPS server for tests that play an outside service: it listens on
// 127.0.0.1 at a free port, presents a certificate for the test's names from
// a throwaway authority made at start (EC P-256, valid for one day, the key
// never written anywhere), and answers HTTP/1.1 requests with scripted
// replies that can misbehave on purpose. Every request is recorded whole and
// every TCP accept counted.
//
// The process must ignore SIGPIPE (a client that goes away mid-reply would
// otherwise end it); the constructor refuses to start when it does not.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::testing {

struct HttpsRequest {
    std::string method;
    // As sent: the path and the query.
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Request line, header lines and body, byte for byte.
    std::string raw;

    // The first header of that name, in any letter case.
    std::optional<std::string> header(std::string_view name) const;
    std::string path() const;
    // The text after "?", empty without one.
    std::string query() const;
};

// How one request is answered.
struct HttpsReply {
    enum class Framing {
        contentLength,   // Content-Length: the body's size, or announcedLength
        chunked,         // Transfer-Encoding: chunked
        closeDelimited,  // no length; the connection closes after the body
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Framing framing = Framing::contentLength;
    // A false Content-Length. After a shorter body the server keeps the
    // connection open until the client leaves.
    std::optional<std::uint64_t> announcedLength;
    // One body byte per interval.
    std::chrono::milliseconds dripInterval{0};
    // One pause after that many body bytes.
    std::size_t pauseAfter = 0;
    std::chrono::milliseconds pause{0};
    // The body is sent again and again until the client leaves.
    bool endless = false;
    // The connection is dropped after that many body bytes.
    std::optional<std::size_t> closeAfter;

    static HttpsReply text(int status, std::string body);
    static HttpsReply redirect(int status, std::string location);
};

class HttpsFixture {
public:
    enum class Issuer {
        trustedAuthority,  // the authority in authorityFile()
        otherAuthority,    // a second authority that nobody trusts
    };
    using Handler = std::function<HttpsReply(const HttpsRequest&)>;

    explicit HttpsFixture(std::vector<std::string> serverNames, Issuer issuer = Issuer::trustedAuthority);
    ~HttpsFixture();
    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;

    // Called on the connection's thread; the default answers 404.
    void setHandler(Handler handler);
    // The same reply to every request.
    void setReply(HttpsReply reply);

    int port() const;
    const std::vector<std::string>& serverNames() const;
    // The PEM file of the authority to trust.
    const std::string& authorityFile() const;

    // libcurl entries that lead each host's port 443 (or the given port) to
    // this server without any name lookup: CONNECT_TO keeps the host name
    // and changes the port, RESOLVE gives the address.
    std::vector<std::string> connectTo(const std::vector<std::string>& hosts, int fromPort = 443) const;
    std::vector<std::string> resolve(const std::vector<std::string>& hosts) const;

    std::vector<HttpsRequest> requests() const;
    std::size_t acceptCount() const;
    // Requests whose path (without the query) is exactly this.
    std::size_t hitCount(std::string_view path) const;
    // Returns once every connection accepted so far is closed.
    void waitUntilIdle() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace support::testing
