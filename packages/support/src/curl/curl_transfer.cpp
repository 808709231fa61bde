/*
 * Initialises libcurl once, builds its string lists and transfer options, and drives one easy
 * handle on a multi handle until it completes, the caller gives up or curl fails. A stop request
 * from another thread wakes the wait, so it need not last until the poll interval ends.
 */
#include "support/curl_transfer.hpp"

#include <sys/socket.h>

#include <mutex>
#include <new>

namespace support::curl {
namespace {

// Sockets are made close-on-exec, like every descriptor of the program:
// tools spawned on another thread must not inherit a connection.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

template <typename Value>
bool set(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

bool initializeLibrary() {
    static std::once_flag once;
    static bool initialized = false;
    // The outcome is remembered: after a failed initialisation the lambda does not run again, and
    // later calls return false too.
    std::call_once(once, [] { initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialized;
}

StringList listOf(const std::vector<std::string>& entries) {
    StringList list;
    for (const auto& entry : entries) {
        curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
        // A failed append leaves the old list intact and still owned by `list`, so the throw frees
        // it.
        if (grown == nullptr) throw std::bad_alloc();
        // From the second entry on, `grown` is the same head that `list` holds. Without the
        // release, reset would free the nodes just extended.
        static_cast<void>(list.release());
        list.reset(grown);
    }
    return list;
}

bool setSecureOptions(CURL* easy, const SecureOptions& options) {
    bool accepted = set(easy, CURLOPT_PROTOCOLS_STR, "https") && set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") &&
                    set(easy, CURLOPT_NOSIGNAL, 1L) && set(easy, CURLOPT_SSL_VERIFYPEER, 1L) &&
                    set(easy, CURLOPT_SSL_VERIFYHOST, 2L) &&
                    set(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
                    set(easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    // With a file of its own, the default certificate directory is switched off, so it adds no
    // further authorities.
    if (accepted && !options.certificateAuthorityFile.empty())
        accepted = set(easy, CURLOPT_CAINFO, options.certificateAuthorityFile.c_str()) &&
                   set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    // libcurl keeps pointers to these two lists, not copies, so they must outlive the transfer.
    if (accepted && options.connectTo) accepted = set(easy, CURLOPT_CONNECT_TO, options.connectTo);
    if (accepted && options.resolve) accepted = set(easy, CURLOPT_RESOLVE, options.resolve);
    return accepted;
}

Completion runToCompletion(CURLM* multi, CURL* easy, const std::stop_token& stop,
                           const std::function<bool()>& keepGoing, int pollMilliseconds) {
    Completion completion;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return completion;
    completion.added = true;
    {
        // The wakeup only ends the poll; whether to stop is decided by keepGoing in the next
        // round.
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        while (!completion.finished) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    completion.result = message->data.result;
                    completion.finished = true;
                }
            }
            // Completion is tested first, so a transfer that finished in this round counts even if
            // the caller wants to stop.
            if (completion.finished || !keepGoing()) break;
            if (curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr) != CURLM_OK) break;
        }
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &completion.status);
    curl_multi_remove_handle(multi, easy);
    return completion;
}

}  // namespace support::curl
