// The libcurl transport against a local TLS server that misbehaves on
// purpose. The production names, URLs, host check and certificate name
// check stay as they are: CONNECT_TO and RESOLVE lead Google's names to the
// server, and only the transport's authority option trusts its test
// authority.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support_testing/descriptors.hpp"
#include "support_testing/https_fixture.hpp"

namespace mail_intake {
namespace {

using namespace std::chrono_literals;
using support::testing::HttpsFixture;
using support::testing::HttpsReply;
using Case = MailIntakeError::Case;
using Clock = std::chrono::steady_clock;

const std::string kREST = "gmail.googleapis.com";
const std::string kToken = "oauth2.googleapis.com";
const std::string kProfileURL = "https://gmail.googleapis.com/gmail/v1/users/me/profile";

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero here, so bind makes the kernel choose a free one and getsockname reads
    // it back. The socket never listens, and it is closed before the number is used.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Leads the given hosts to the local server and trusts its authority. The URL keeps the Google
// name, so the host check and the certificate name check still work on that name. A row that needs
// other routes changes the result through its adjust function.
GmailHTTPTransportOptions optionsFor(const HttpsFixture& server, std::vector<std::string> hosts = {kREST, kToken}) {
    GmailHTTPTransportOptions options;
    options.certificateAuthorityFile = server.authorityFile();
    options.connectTo = server.connectTo(hosts);
    options.resolve = server.resolve(hosts);
    return options;
}

HttpsReply reply(std::string body) { return HttpsReply::text(200, std::move(body)); }

// A chunked reply announces no length, so a cap can be enforced just by counting the bytes as they
// arrive.
HttpsReply chunked(std::string body) {
    HttpsReply r = reply(std::move(body));
    r.framing = HttpsReply::Framing::chunked;
    return r;
}

// The body has no end and no announced length, so the call must be ended by a limit or a stop.
// Keep the interval below the idle limit when a test is meant to reach the total limit.
HttpsReply endlessDrip(std::chrono::milliseconds interval) {
    HttpsReply r = reply("x");
    r.framing = HttpsReply::Framing::chunked;
    r.endless = true;
    r.dripInterval = interval;
    return r;
}

// Holds either a status with its body or an error, as built by answer and failure. The table test
// looks at error first and reads the status only when error is empty.
struct Expected {
    std::optional<int> status;
    std::string body;
    std::optional<Case> error;
};
Expected answer(int status, std::string body) { return {status, std::move(body), std::nullopt}; }
Expected failure(Case error) { return {std::nullopt, {}, error}; }

// One row of the table; the defaults describe an ordinary profile request, so a row names just
// what differs. Rows use designated initializers, which C++ accepts only in declaration order, so
// moving a field here can break them.
struct TransportCase {
    std::string name;
    HttpsReply reply;
    Expected expected;
    std::string url = kProfileURL;
    std::int64_t cap = 1000;
    // The request's own limit on the whole exchange.
    std::chrono::milliseconds requestTimeout{60'000};
    std::vector<std::string> serverNames = {kREST, kToken};
    HttpsFixture::Issuer issuer = HttpsFixture::Issuer::trustedAuthority;
    // Changes to the options after they lead Google's names to the server.
    std::function<void(GmailHTTPTransportOptions&, const HttpsFixture&)> adjust{};
    // A stop request this long after the call began.
    std::optional<std::chrono::milliseconds> stopAfter{};
    // How long the call (or, with a stop, the time after the stop) may take.
    std::chrono::milliseconds atLeast{0};
    // Well below the default request timeout of 60 seconds, so a call that hangs until that
    // timeout fails its row even if the error case is right.
    std::chrono::milliseconds atMost{10'000};
    // Whether the request reaches the server; unchecked when none.
    std::optional<bool> reachesServer = true;
    // The body callback must never run.
    bool noBodyBytes = false;
    // A path that must never be requested.
    std::string neverRequested{};
};

// GoogleTest finds this function by argument type and prints the row's name with it, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

// The idle limit is shorter than the total limit so that each can be reached alone: a drip every
// 200 ms never idles for 1 s and runs to 3 s, while a pause of 1.5 s ends at 1 s.
void shortLimits(GmailHTTPTransportOptions& options, const HttpsFixture&) {
    options.idleLimit = 1s;
    options.totalLimit = 3s;
}

std::vector<TransportCase> transportCases() {
    std::vector<TransportCase> cases;
    const std::string exactly1000(1000, 'a');

    // The cap is inclusive: 1000 bytes under the default cap of 1000 are an answer, and the next
    // row's 1001 are not.
    cases.push_back({.name = "BodyOfExactlyTheCap", .reply = reply(exactly1000),
                     .expected = answer(200, exactly1000)});
    cases.push_back({.name = "ChunkedBodyOfCapPlusOne", .reply = chunked(std::string(1001, 'a')),
                     .expected = failure(Case::budgetExceeded)});
    // A cap of zero means no bytes, not no limit: an empty body is fine, and a single byte fails
    // whether its length was announced or not.
    cases.push_back({.name = "CapZeroEmptyBody", .reply = reply(""), .expected = answer(200, ""), .cap = 0});
    cases.push_back({.name = "CapZeroOneAnnouncedByte", .reply = reply("a"),
                     .expected = failure(Case::budgetExceeded), .cap = 0});
    cases.push_back({.name = "CapZeroOneChunkedByte", .reply = chunked("a"),
                     .expected = failure(Case::budgetExceeded), .cap = 0});
    {
        // The bytes really sent number 1000 and would fit the cap, so the refusal has to come from
        // the announced length. No body byte may reach the callback, and the call must end within
        // a second.
        HttpsReply announcedGiB = reply(std::string(1000, 'a'));
        announcedGiB.announcedLength = 1ULL << 30;
        announcedGiB.dripInterval = 10ms;
        cases.push_back({.name = "AnnouncedGiBDripping", .reply = announcedGiB,
                         .expected = failure(Case::budgetExceeded), .atMost = 1s, .noBodyBytes = true});
    }
    {
        // The two bytes of the body are far below the cap; the announced 1001, one over it, is the
        // sole ground for budgetExceeded.
        HttpsReply smallButAnnouncedLarge = reply("{}");
        smallButAnnouncedLarge.announcedLength = 1001;
        cases.push_back({.name = "AnnouncedOverCapShortBody", .reply = smallButAnnouncedLarge,
                         .expected = failure(Case::budgetExceeded), .noBodyBytes = true});
    }
    // The target lies on an allowed host, so the host check cannot be what keeps it from being
    // fetched. The 302 comes back as an ordinary answer with its body.
    cases.push_back({.name = "RedirectReturnedNotFollowed",
                     .reply = HttpsReply::redirect(302, "https://gmail.googleapis.com/target"),
                     .expected = answer(302, "moved"), .neverRequested = "/target"});
    // To the transport an error status is an answer and not a failure; decodeResponse turns
    // statuses into error cases later.
    cases.push_back({.name = "NotFoundWithBody", .reply = HttpsReply::text(404, "{\"error\":404}"),
                     .expected = answer(404, "{\"error\":404}")});
    cases.push_back({.name = "ServerErrorWithBody", .reply = HttpsReply::text(500, "kaputt"),
                     .expected = answer(500, "kaputt")});

    // Each refused URL would reach the server if it were sent.
    auto leadEverythingHere = [](GmailHTTPTransportOptions& options, const HttpsFixture& server) {
        const std::vector<std::string> hosts = {kREST, "other.example", "GMAIL.googleapis.com"};
        for (const auto& entry : server.connectTo(hosts)) options.connectTo.push_back(entry);
        // The plain http URL uses port 80. Without this route its request would go elsewhere, and
        // an accept count of zero would prove nothing.
        for (const auto& entry : server.connectTo(hosts, 80)) options.connectTo.push_back(entry);
        for (const auto& entry : server.resolve(hosts)) options.resolve.push_back(entry);
    };
    // Scheme and host must match to the letter, although capitals would mean the same to a server.
    // "%2E" is an escaped dot. In the last URL the C++ literal holds one backslash: some parsers
    // end the host there, others read everything before the "@" as user information and connect to
    // other.example.
    for (const auto& [name, url] : std::vector<std::pair<std::string, std::string>>{
             {"PlainHTTPOnAllowedHost", "http://gmail.googleapis.com/gmail/v1/users/me/profile"},
             {"OtherHost", "https://other.example/gmail/v1/users/me/profile"},
             {"AllowedHostInCapitals", "https://GMAIL.googleapis.com/gmail/v1/users/me/profile"},
             {"SchemeInCapitals", "HTTPS://gmail.googleapis.com/gmail/v1/users/me/profile"},
             {"NoHost", "https:///gmail.googleapis.com/gmail/v1/users/me/profile"},
             {"EscapedHost", "https://gmail%2Egoogleapis.com/gmail/v1/users/me/profile"},
             {"BackslashBeforeAt", "https://gmail.googleapis.com\\@other.example/"},
         }) {
        cases.push_back({.name = name, .reply = reply("{}"), .expected = failure(Case::invalidResponse),
                         .url = url, .adjust = leadEverythingHere, .reachesServer = false});
    }

    // The certificate carries the right names, so the unknown authority alone must fail it. The
    // server still accepts the connection, as reachesServer keeps its default, and the failure
    // comes during the handshake.
    cases.push_back({.name = "CertificateFromUntrustedAuthority", .reply = reply("{}"),
                     .expected = failure(Case::networkFailure),
                     .issuer = HttpsFixture::Issuer::otherAuthority});
    // The reverse of the row above: the authority is trusted but the certificate is for another
    // host. The routes still lead the Google name here, so the name check is what has to refuse.
    cases.push_back({.name = "CertificateForAnotherName", .reply = reply("{}"),
                     .expected = failure(Case::networkFailure), .serverNames = {"elsewhere.example"},
                     .adjust = [](GmailHTTPTransportOptions& options, const HttpsFixture& server) {
                         options.connectTo = server.connectTo({kREST});
                         options.resolve = server.resolve({kREST});
                     }});

    // Bytes keep coming every 200 ms, so the idle limit of 1 s is not reached and the total limit
    // of 3 s has to end the call.
    cases.push_back({.name = "SteadyDripEndsAtTheTotalLimit", .reply = endlessDrip(200ms),
                     .expected = failure(Case::networkFailure), .adjust = shortLimits, .atLeast = 2900ms,
                     .atMost = 4s});
    {
        // Ten bytes arrive, then nothing for 1.5 s. The upper bound of 1450 ms lies before the end
        // of the pause, so the call must have given up during it and not after the body resumed.
        HttpsReply pausing = reply(std::string(100, 'a'));
        pausing.pauseAfter = 10;
        pausing.pause = 1500ms;
        cases.push_back({.name = "PauseEndsAtTheIdleLimit", .reply = pausing,
                         .expected = failure(Case::networkFailure), .adjust = shortLimits, .atLeast = 950ms,
                         .atMost = 1450ms});
    }
    cases.push_back({.name = "ClosedPort", .reply = reply("{}"), .expected = failure(Case::networkFailure),
                     .adjust = [](GmailHTTPTransportOptions& options, const HttpsFixture&) {
                         const std::string port = std::to_string(closedPort());
                         // An entry reads host:port:connect-host:connect-port, and the empty third
                         // part keeps the host name. That name is then looked up with the new
                         // port, so resolve needs an entry for it too. Assigning both lists drops
                         // the routes to the server.
                         options.connectTo = {kREST + ":443::" + port};
                         options.resolve = {kREST + ":" + port + ":127.0.0.1", kREST + ":443:127.0.0.1"};
                     },
                     .reachesServer = false});
    {
        // Half of the body arrives before the connection closes. That must be an error and not an
        // answer with 500 bytes.
        HttpsReply cut = reply(std::string(1000, 'a'));
        cut.closeAfter = 500;
        cases.push_back({.name = "CloseMidBody", .reply = cut, .expected = failure(Case::networkFailure),
                         .adjust = shortLimits});
    }
    // The transport's options keep their own limits here, so the 2 s of the request itself must
    // end the call.
    cases.push_back({.name = "SteadyDripEndsAtTheRequestsShorterTimeout", .reply = endlessDrip(200ms),
                     .expected = failure(Case::networkFailure), .requestTimeout = 2s, .atLeast = 1900ms,
                     .atMost = 3s});
    // The time is counted from the stop and not from the start, so the call has 1.5 s to react to
    // it.
    cases.push_back({.name = "StopDuringSlowBody", .reply = endlessDrip(100ms),
                     .expected = failure(Case::cancelled), .stopAfter = 300ms, .atMost = 1500ms});
    return cases;
}

class TransportTable : public ::testing::TestWithParam<TransportCase> {};

// Each row gets its own server and transport, so the accept, hit and callback counts start at
// zero. The options must be complete, with adjust applied, before the transport is built from
// them.
TEST_P(TransportTable, AnswersAsExpected) {
    const TransportCase& c = GetParam();
    HttpsFixture server(c.serverNames, c.issuer);
    server.setHandler([&c](const support::testing::HttpsRequest&) { return c.reply; });
    GmailHTTPTransportOptions options = optionsFor(server);
    if (c.adjust) c.adjust(options, server);
    std::size_t bodyCallbacks = 0;
    options.onBodyBytes = [&bodyCallbacks](std::size_t) { ++bodyCallbacks; };
    GmailHTTPTransport transport(options);

    std::stop_source stop;
    std::optional<Clock::time_point> stopped;
    // Declared after stop and stopped, so it is destroyed first: its destructor joins the thread
    // before the variables it writes to are gone, even when the test leaves early.
    std::jthread stopper;
    if (c.stopAfter) {
        stopper = std::jthread([&] {
            std::this_thread::sleep_for(*c.stopAfter);
            // Taken before the request, so the measured time covers the whole reaction to the
            // stop.
            stopped = Clock::now();
            stop.request_stop();
        });
    }
    MailHTTPRequest request;
    request.url = c.url;
    request.timeout = c.requestTimeout;
    const auto start = Clock::now();
    std::optional<MailHTTPResponse> response;
    std::optional<Case> error;
    try {
        response = transport.perform(request, c.cap, stop.get_token());
    } catch (const MailIntakeError& e) {
        error = e.errorCase();
    }
    const auto end = Clock::now();
    // The end time is already taken, so waiting here does not count. Only after the join may this
    // thread read stopped, which the other one writes.
    if (stopper.joinable()) stopper.join();

    if (c.expected.error) {
        ASSERT_EQ(error, c.expected.error) << (response ? "status " + std::to_string(response->status) : "");
    } else {
        // Must be an ASSERT: without an error the response is surely set, and the lines below
        // dereference it.
        ASSERT_FALSE(error) << rawValue(*error);
        EXPECT_EQ(response->status, *c.expected.status);
        EXPECT_EQ(response->data, c.expected.body);
    }
    const auto elapsed = end - (stopped ? *stopped : start);
    EXPECT_GE(elapsed, c.atLeast);
    EXPECT_LE(elapsed, c.atMost);
    // An empty optional equals neither true nor false, so such a row skips both checks.
    if (c.reachesServer == true) {
        EXPECT_GE(server.acceptCount(), 1U);
    } else if (c.reachesServer == false) {
        EXPECT_EQ(server.acceptCount(), 0U);
    }
    if (c.noBodyBytes) {
        EXPECT_EQ(bodyCallbacks, 0U);
    }
    if (!c.neverRequested.empty()) {
        // One hit on the profile path shows that the redirect was really served, which gives the
        // zero for the target its meaning.
        EXPECT_EQ(server.hitCount("/gmail/v1/users/me/profile"), 1U);
        EXPECT_EQ(server.hitCount(c.neverRequested), 0U);
    }
}

// The row names become parts of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TransportTable, ::testing::ValuesIn(transportCases()),
                         [](const ::testing::TestParamInfo<TransportCase>& param) { return param.param.name; });

TEST(GmailHTTPTransport, SendsAFormPostAsBuilt) {
    HttpsFixture server({kREST, kToken});
    server.setReply(reply("{}"));
    GmailHTTPTransport transport(optionsFor(server));
    MailHTTPRequest request;
    request.url = "https://oauth2.googleapis.com/token";
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Probe", "1"}};
    // The escapes "%2B" and "%20" must arrive unchanged; decoding or escaping them again would
    // alter the token.
    request.body = "grant_type=refresh_token&refresh_token=a%2Bb%20c";
    const MailHTTPResponse response = transport.perform(request, 100, {});

    EXPECT_EQ(response.status, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/token");
    EXPECT_EQ(requests[0].body, request.body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("X-Probe"), "1");
    // The connection goes to a local port, yet the server must see the plain Google name.
    EXPECT_EQ(requests[0].header("Host"), kToken);
}

TEST(GmailHTTPTransport, KeepsNoCookieBetweenCalls) {
    HttpsFixture server({kREST, kToken});
    HttpsReply withCookie = reply("{}");
    // Path and Secure fit the second request, so a client that kept cookies would send this one
    // back.
    withCookie.headers.emplace_back("Set-Cookie", "session=secret; Path=/; Secure");
    server.setReply(withCookie);
    GmailHTTPTransport transport(optionsFor(server));
    MailHTTPRequest request;
    request.url = kProfileURL;
    transport.perform(request, 100, {});
    transport.perform(request, 100, {});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].header("Cookie"), std::nullopt);
}

TEST(GmailHTTPTransport, RefusesHeaderFieldsThatWouldSplitTheRequest) {
    HttpsFixture server({kREST, kToken});
    server.setReply(reply("{}"));
    GmailHTTPTransport transport(optionsFor(server));
    // Line breaks in a value or a name would start a new header line, and a colon in the name
    // would move the border between name and value. A lone "\n" counts as a line break too.
    for (const auto& header : std::vector<std::pair<std::string, std::string>>{
             {"Authorization", "Bearer a\r\nX-Injected: 1"},
             {"Authorization", "Bearer a\nb"},
             {"X-Bad\r\nX-Injected", "1"},
             {"X-Colon:", "1"},
             {"", "1"},
         }) {
        MailHTTPRequest request;
        request.url = kProfileURL;
        request.headers = {header};
        try {
            transport.perform(request, 100, {});
            // Reached when perform returns instead of throwing. It records the failure and lets
            // the remaining headers run.
            ADD_FAILURE() << header.first << ": " << header.second;
        } catch (const MailIntakeError& error) {
            EXPECT_EQ(error.errorCase(), Case::invalidResponse) << header.first;
        }
    }
    EXPECT_EQ(server.acceptCount(), 0U);
}

// The descriptors of this process's TCP connections to that port on
// 127.0.0.1, and whether each is closed on exec.
std::vector<bool> connectionsClosedOnExec(int port) {
    // The socket's inode links two tables: /proc/self/net/tcp gives the inodes of connections to
    // the port, and the links in /proc/self/fd give the descriptors with those inodes. The result
    // has one entry for each such descriptor.
    std::vector<std::string> inodes;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // The port follows the colon in hexadecimal, 443 as 01BB. Matching the remote side leaves
        // out the server's own sockets, which live in this process too but have the port as their
        // local one.
        if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == port) inodes.push_back(inode);
    }
    std::vector<bool> closedOnExec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Another thread may close a descriptor between the listing and this read. With an error
        // code the link then comes back empty and matches no inode, where the other overload would
        // throw.
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        for (const auto& inode : inodes) {
            if (target != "socket:[" + inode + "]") continue;
            std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
            while (std::getline(info, line))
                if (line.starts_with("flags:"))  // octal; 02000000 is O_CLOEXEC
                    closedOnExec.push_back((std::stoul(line.substr(6), nullptr, 8) & 02000000) != 0);
        }
    }
    return closedOnExec;
}

TEST(GmailHTTPTransport, ItsConnectionIsClosedOnExec) {
    HttpsFixture server({kREST, kToken});
    // Looked at while the server holds the request: the call is then surely
    // under way with its connection open, however slowly it got there.
    std::mutex seen;
    std::vector<bool> duringTheCall;
    server.setHandler([&](const support::testing::HttpsRequest&) {
        const std::lock_guard lock(seen);
        duringTheCall = connectionsClosedOnExec(server.port());
        return reply(std::string(10, 'a'));
    });
    GmailHTTPTransport transport(optionsFor(server));
    MailHTTPRequest request;
    request.url = kProfileURL;
    EXPECT_EQ(transport.perform(request, 100, {}).data, std::string(10, 'a'));
    const std::lock_guard lock(seen);
    // Exactly one connection, closed on exec. An empty list, meaning that none was found, fails as
    // well.
    EXPECT_EQ(duringTheCall, std::vector<bool>{true});
}

TEST(GmailHTTPTransport, LeavesNoDescriptorBehindAfterManyCalls) {
    HttpsFixture server({kREST, kToken});
    server.setHandler([](const support::testing::HttpsRequest& request) {
        if (request.path() == "/large") return reply(std::string(200, 'a'));
        if (request.path() == "/cut") {
            HttpsReply cut = reply(std::string(100, 'a'));
            cut.closeAfter = 10;
            return cut;
        }
        // "/ok" and "/token" end here; a 404 is an answer and does not count as a failure.
        return HttpsReply::text(404, "{}");
    });
    GmailHTTPTransport transport(optionsFor(server));
    // Two answers, a body over the cap, a cut connection and a refused URL.
    const std::vector<std::string> urls = {
        "https://gmail.googleapis.com/ok", "https://gmail.googleapis.com/large",
        "https://gmail.googleapis.com/cut", "http://gmail.googleapis.com/refused",
        "https://oauth2.googleapis.com/token"};
    // The server's sockets belong to this process and are in the count, so it must be idle both
    // now and before the second count. The transport already exists, so what it holds by itself is
    // in both.
    server.waitUntilIdle();
    const int before = support::testing::openDescriptorCount();

    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        MailHTTPRequest request;
        request.url = urls[static_cast<std::size_t>(i) % urls.size()];
        try {
            transport.perform(request, 100, {});
        } catch (const MailIntakeError&) {
            ++failures;
        }
    }
    server.waitUntilIdle();
    // 200 calls over five URLs are 40 each. The body of 200 bytes over the cap of 100, the cut
    // connection and the plain http URL fail each time: 3 * 40 = 120.
    EXPECT_EQ(failures, 120);
    EXPECT_EQ(support::testing::openDescriptorCount(), before);
}

}  // namespace
}  // namespace mail_intake
