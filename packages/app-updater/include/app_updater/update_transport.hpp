#pragma once
// The updater's HTTPS: the feed into memory under a cap, a package into a
// descriptor at exactly its signed length, hashed as it arrives. TLS is
// always verified; redirects are followed only to https and at most five
// times. Calls block and end early on a stop request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace app_updater {

// Empty in the application. Tests lead the production names to a local
// server through these and shorten the limits.
struct UpdateTransportOptions {
    // A PEM file of authorities trusted instead of the system's.
    std::string certificateAuthorityFile;
    // libcurl CONNECT_TO entries ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT").
    std::vector<std::string> connectTo;
    // libcurl RESOLVE entries ("HOST:PORT:ADDRESS").
    std::vector<std::string> resolve;
    // No byte in either direction for this long ends a call.
    std::chrono::milliseconds idleLimit{30'000};
    // The whole feed exchange, redirects included (not the package's).
    std::chrono::milliseconds feedTotalLimit{60'000};
    long maximumRedirects = 5;
};

class UpdateTransport {
public:
    explicit UpdateTransport(UpdateTransportOptions options = {});

    // The feed's body. Throws UpdateError: feedUnavailable for anything the
    // network or the server does wrong, feedInvalid for a body over `cap`,
    // cancelled on a stop request.
    std::string fetchFeed(const std::string& url, std::uint64_t cap, std::stop_token stop) const;

    // Writes the package to `descriptor` and gives its SHA-256 (lowercase
    // hex). Another announced length is refused before the body, and a byte
    // past `length` ends the transfer. Throws UpdateError: downloadFailed,
    // packageMismatch (a length other than `length`), cancelled.
    using Progress = std::function<void(std::uint64_t received)>;
    std::string download(const std::string& url, int descriptor, std::uint64_t length, std::stop_token stop,
                         const Progress& progress) const;

private:
    UpdateTransportOptions options_;
};

}  // namespace app_updater
