#pragma once
// The user's browser as the sign-in sees it: handed the authorization URL, it
// asks fake-google over TLS (the test authority, CONNECT_TO), reads the
// redirect's Location and brings that request to the loopback listener over a
// raw socket, on its own thread, recording what the listener answers.
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "loopback_peer.hpp"
#include "mail_intake/gmail_http_transport.hpp"

namespace mail_intake::testing {

class FakeBrowser {
public:
    enum class Behaviour { follow, refuseToOpen, neverConnect };

    explicit FakeBrowser(GmailHTTPTransportOptions options) : options_(std::move(options)) {}
    ~FakeBrowser() { finish(); }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    void setBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }
    // The browser connects only once the latch is released.
    void holdUntil(std::shared_future<void> release) { release_ = std::move(release); }

    // The sign-in's openURL.
    bool open(const std::string& url);
    // Waits for the browser's thread.
    void finish();

    std::string authorizationURL() const;
    std::optional<std::string> location() const;
    std::string received() const;
    // Signalled once the browser has the URL in hand (before it connects).
    std::shared_future<void> opened() const { return openedFuture_; }

private:
    GmailHTTPTransportOptions options_;
    Behaviour behaviour_ = Behaviour::follow;
    std::optional<std::shared_future<void>> release_;
    std::promise<void> opened_;
    std::shared_future<void> openedFuture_ = opened_.get_future().share();
    mutable std::mutex mutex_;
    std::string url_;
    std::optional<std::string> location_;
    std::string received_;
    std::thread thread_;
};

}  // namespace mail_intake::testing
