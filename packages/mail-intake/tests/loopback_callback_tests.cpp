/*
 * Runs a real LoopbackCallback listener against raw-socket peers on the same machine and checks
 * how its wait ends: with the callback URL, with an error case or with a cancellation. In the
 * table test a second thread plays the scripted peer, while the test thread receives, closes the
 * listener and only then joins that thread. Listener and peer share nothing but the port, which is
 * read out of the redirect URI. The other tests ask the socket itself where it is bound and time
 * how quickly a stop request ends the wait.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "loopback_peer.hpp"
#include "mail_intake/loopback_callback.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support/error.hpp"
#include "support_testing/descriptors.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;
using namespace std::chrono_literals;
using testing::PeerScript;

// The escaped slash in the code must come back as it was sent: the first row expects
// "?code=4%2Fabc&state=xyz", not a decoded query.
const std::string kGoodLine = "GET /oauth2callback?code=4%2Fabc&state=xyz HTTP/1.1\r\n";
// Must stay below kGoodLine, because constants of one source file are initialised in the order of
// their definition.
const std::string kGoodRequest = kGoodLine + "Host: 127.0.0.1\r\n\r\n";

// Either the callback URL or the failure's case; cancellation as its own
// marker.
struct Received {
    std::optional<std::string> url;
    std::optional<Case> error;
    bool cancellation = false;
};

// Turns the ways receive() can end into one value, so a row can be checked after the listener is
// gone. Other exception types pass through and fail the test. The default stop token belongs to no
// source, so it never asks for a stop.
Received receiveFrom(LoopbackCallback& listener, std::stop_token stop = {}) {
    Received result;
    try {
        result.url = listener.receive(std::move(stop));
    } catch (const MailIntakeError& error) {
        result.error = error.errorCase();
    } catch (const support::CancellationError&) {
        result.cancellation = true;
    }
    return result;
}

struct ListenerRow {
    std::string name;
    std::optional<PeerScript> peer;  // none: nobody connects
    // The expected end: a URL suffix after the redirect URI, or an error.
    std::optional<std::string> query;
    // A row sets either this or query. With both empty, a cancellation would satisfy the check for
    // an error.
    std::optional<Case> error;
    LoopbackDeadlines deadlines{};
};

TEST(LoopbackCallbackTest, TheFirstConnectionDecidesAndOnlyAWellFormedRequestIsAnswered) {
    // Only one deadline is short in each of these two, so the measured time tells which one ended
    // the wait: had the 10 s callback limit applied to the idle connection, its bound of 1.3 s
    // would fail.
    const LoopbackDeadlines shortLine{.callback = 10s, .requestLine = 300ms};
    const LoopbackDeadlines shortWait{.callback = 300ms, .requestLine = 5s};
    // The oversized line is counted out: "GET /" has 5 characters and 8188 follow, which makes
    // 8193. Rows with a second connection carry a good request there, so a listener that moved on
    // to the next connection after a bad first one would return a URL and fail.
    const std::vector<ListenerRow> rows = {
        {"good request", PeerScript({kGoodRequest}), "?code=4%2Fabc&state=xyz", {}},
        {"line in three writes", PeerScript({"GET /oauth2", "callback?code=1&state=2 HT", "TP/1.1\r\n\r\n"}),
         "?code=1&state=2", {}},
        {"two spaces between parts", PeerScript({"GET  /oauth2callback?a=b  HTTP/1.1\r\n"}), "?a=b", {}},
        {"no question mark", PeerScript({"GET /oauth2callback HTTP/1.1\r\n"}).thenConnectingWith(kGoodRequest),
         {}, Case::authorizationDenied},
        {"method other than GET", PeerScript({"POST /oauth2callback?a=b HTTP/1.1\r\n"}), {},
         Case::authorizationDenied},
        {"two parts", PeerScript({"GET /oauth2callback?a=b\r\n"}), {}, Case::authorizationDenied},
        {"favicon first", PeerScript({"GET /favicon.ico HTTP/1.1\r\n\r\n"}).thenConnectingWith(kGoodRequest),
         {}, Case::authorizationDenied},
        {"idle connection", PeerScript(), {}, Case::cancelled, shortLine},
        {"8193 bytes without a line end", PeerScript({"GET /" + std::string(8188, 'a')}), {},
         Case::authorizationDenied},
        {"close after half a line", PeerScript({"GET /oauth2callback?co"}).closingAfter(50ms), {},
         Case::authorizationDenied},
        {"line holding 0xFF", PeerScript({"GET /oauth2callback?a=\xFF HTTP/1.1\r\n"}).closingAfter(400ms),
         {}, Case::authorizationDenied},
        {"no connection", std::nullopt, {}, Case::cancelled, shortWait},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Counted before the listener and the peer thread exist and compared after both are gone,
        // so a descriptor left open by either fails the row that leaked it.
        const int descriptorsBefore = support::testing::openDescriptorCount();
        testing::PeerResult peer;
        Received received;
        const auto started = std::chrono::steady_clock::now();
        {
            LoopbackCallback listener(row.deadlines);
            const auto port = testing::portOf(listener.redirectURI());
            std::thread browser;
            // The thread writes peer by reference, and the test reads it only after the join.
            // Without a script the thread stays empty, hence the joinable() check further down.
            if (row.peer) browser = std::thread([&] { peer = testing::runPeer(port, *row.peer); });
            received = receiveFrom(listener);
            // Closing comes before the join because the peer reads until its connection ends. A
            // connection left open would hold the join until the peer's quiet time runs out, 3 s
            // for the first and 300 ms for the second.
            listener.close();
            if (browser.joinable()) browser.join();
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (row.query) {
            ASSERT_TRUE(received.url) << (received.error ? rawValue(*received.error) : "cancellation");
            EXPECT_TRUE(received.url->ends_with("/oauth2callback" + *row.query)) << *received.url;
            EXPECT_EQ(peer.received, kLoopbackReply);
            // Pins the length apart from the constant, so an edit to kLoopbackReply does not pass
            // merely because both sides of the comparison changed.
            EXPECT_EQ(peer.received.size(), 125u);
        } else {
            EXPECT_EQ(received.error, row.error);
            // A refused peer gets no bytes at all. This also holds for the row without a peer,
            // whose result keeps its empty strings.
            EXPECT_EQ(peer.received, "");
            EXPECT_EQ(peer.receivedBySecond, "");
        }
        if (row.error == Case::cancelled) {
            // Once somebody has connected, the limit for the request line counts; with nobody
            // there, the limit for the callback does.
            const auto expected = row.peer ? row.deadlines.requestLine : row.deadlines.callback;
            EXPECT_GE(elapsed, expected);
            EXPECT_LT(elapsed, expected + 1s);
        }
        EXPECT_EQ(support::testing::openDescriptorCount(), descriptorsBefore);
    }
}

TEST(LoopbackCallbackTest, TheRedirectURINamesTheBoundPortOnTheLoopbackAddressOnly) {
    LoopbackCallback listener;
    const std::string& uri = listener.redirectURI();
    // The port may not start with 0, which rules out a URI written before the system had assigned
    // a port.
    ASSERT_THAT(uri, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[1-9][0-9]*/oauth2callback"));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listener.descriptor(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(testing::portOf(uri), ntohs(bound.sin_port));
    EXPECT_TRUE(testing::connectTo(testing::portOf(uri)));

    // Any other local IPv4 address of this machine refuses the port.
    ifaddrs* addresses = nullptr;
    ASSERT_EQ(::getifaddrs(&addresses), 0);
    int others = 0;
    for (ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null check has to come before the family
        // is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        // The whole 127 range is loopback, so these addresses say nothing about reachability from
        // outside.
        if (std::string(text).starts_with("127.")) continue;
        ++others;
        EXPECT_FALSE(testing::connectTo(testing::portOf(uri), text)) << text;
    }
    ::freeifaddrs(addresses);
    if (others == 0) std::printf("no non-loopback IPv4 address here; only the loopback side was checked\n");
}

// The wait looks for a stop between pauses of 50 ms (20 ms while reading a
// request line). The bound leaves room for a loaded machine's scheduling
// (87 ms were seen under a full test run) and still fails a wait that
// pauses much longer or only ends at its limit.
TEST(LoopbackCallbackTest, AStopRequestEndsTheWaitPromptly) {
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "reading a request line" : "waiting for a connection");
        LoopbackCallback listener;
        support::UniqueFd idle;
        // The connection sends nothing and stays open until the end of the loop body, so neither a
        // request line nor an end of input can finish the wait before the stop does.
        if (connected) idle = testing::connectTo(testing::portOf(listener.redirectURI()));
        std::stop_source stop;
        std::chrono::steady_clock::time_point requested;
        std::thread stopper([&] {
            // Gives the main thread time to get into its wait, so that the stop interrupts a
            // running wait.
            std::this_thread::sleep_for(200ms);
            requested = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        const Received received = receiveFrom(listener, stop.get_token());
        // Taken before the join, so that the stopper's own ending is not counted. The time in
        // requested is read only after the join, which makes the other thread's write visible
        // here.
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        EXPECT_TRUE(received.cancellation);
        EXPECT_LT(ended - requested, 250ms);
    }
}

}  // namespace
}  // namespace mail_intake
