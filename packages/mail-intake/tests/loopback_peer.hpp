#pragma once
// A browser's side of the loopback redirect, over a raw socket: it connects,
// writes what its script says, and records every byte the listener sends
// back until the listener closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace mail_intake::testing {

struct PeerScript {
    explicit PeerScript(std::vector<std::string> bytes = {}) : writes(std::move(bytes)) {}
    PeerScript closingAfter(std::chrono::milliseconds wait) && {
        closeAfter = wait;
        return std::move(*this);
    }
    PeerScript thenConnectingWith(std::string request) && {
        secondRequest = std::move(request);
        return std::move(*this);
    }

    // Written one after another, with a pause between them.
    std::vector<std::string> writes;
    std::chrono::milliseconds pause{30};
    // Ends the peer's sending side once the writes are out, after this wait.
    std::optional<std::chrono::milliseconds> closeAfter;
    // A second connection with this request, opened after the first one's
    // writes.
    std::optional<std::string> secondRequest;
};

struct PeerResult {
    bool connected = false;
    std::string received;
    std::string receivedBySecond;
};

inline support::UniqueFd connectTo(std::uint16_t port, const char* address = "127.0.0.1") {
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &target.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) fd.reset();
    return fd;
}

// Everything the other side sends until it closes, or until it has been
// quiet for the given time.
inline std::string readUntilClosed(int fd, std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(quiet.count())) <= 0) break;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

inline PeerResult runPeer(std::uint16_t port, const PeerScript& script) {
    PeerResult result;
    support::UniqueFd fd = connectTo(port);
    if (!fd) return result;
    result.connected = true;
    for (std::size_t i = 0; i < script.writes.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(script.pause);
        const auto& bytes = script.writes[i];
        ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    support::UniqueFd second;
    if (script.secondRequest) {
        second = connectTo(port);
        if (second) ::send(second.get(), script.secondRequest->data(), script.secondRequest->size(), MSG_NOSIGNAL);
    }
    if (script.closeAfter) {
        std::this_thread::sleep_for(*script.closeAfter);
        ::shutdown(fd.get(), SHUT_WR);
    }
    result.received = readUntilClosed(fd.get());
    if (second) result.receivedBySecond = readUntilClosed(second.get(), std::chrono::milliseconds(300));
    return result;
}

inline std::uint16_t portOf(const std::string& redirectURI) {
    const auto start = redirectURI.find(':', 5) + 1;
    return static_cast<std::uint16_t>(std::stoul(redirectURI.substr(start, redirectURI.find('/', start) - start)));
}

}  // namespace mail_intake::testing
