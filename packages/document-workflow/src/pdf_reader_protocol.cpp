/*
 * Builds and parses frame headers and writes frames to a stream socket. sendFrame checks the
 * payload size, has frame put header and payload into one buffer, then loops over sendmsg until
 * all of it is written. headerOf copies a header back out but checks neither kind nor length, so
 * its caller gets both as sent.
 */
#include "pdf_reader_protocol.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace document_workflow::reader_protocol {

std::string frame(Kind kind, std::string_view payload) {
    const Header header{static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(payload.size())};
    std::string bytes(kHeaderBytes, '\0');
    std::memcpy(bytes.data(), &header, kHeaderBytes);
    bytes.append(payload);
    return bytes;
}

std::optional<Header> headerOf(std::string_view bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    Header header;
    std::memcpy(&header, bytes.data(), kHeaderBytes);
    return header;
}

bool sendFrame(int socket, Kind kind, std::string_view payload, int descriptor, bool dontWait) {
    // Checked before frame narrows the size to 32 bits; a refused payload leaves the socket
    // untouched.
    if (payload.size() > kMaximumPayloadBytes) return false;
    const std::string bytes = frame(kind, payload);
    const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec part{const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The socket may take only part of the buffer per call; the descriptor goes with the first
        // part alone, as repeating it would pass it again.
        if (descriptor >= 0 && sent == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* attached = CMSG_FIRSTHDR(&message);
            attached->cmsg_level = SOL_SOCKET;
            attached->cmsg_type = SCM_RIGHTS;
            attached->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(attached), &descriptor, sizeof(int));
        }
        const ssize_t written = ::sendmsg(socket, &message, flags);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace document_workflow::reader_protocol
