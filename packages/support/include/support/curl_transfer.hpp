#pragma once
// The one place where the engines' HTTPS transfers meet libcurl: owned
// handles, the process-wide set-up, the options every transfer of ours
// carries (HTTPS only, verified peer and host, TLS 1.2 at least,
// close-on-exec sockets) and the loop that runs one transfer so that a stop
// request ends it at once. What a transfer sends and how its reply is judged
// stay with each engine.
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace support::curl {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using StringList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's global set-up, done once per process; false when it failed.
bool initializeLibrary();

// The entries as a libcurl list; none for an empty vector.
StringList listOf(const std::vector<std::string>& entries);

// What every transfer of ours is held to. An empty authority file keeps the
// system's authorities; `connectTo` and `resolve` may be null. False when
// libcurl refused an option.
struct SecureOptions {
    const std::string& certificateAuthorityFile;
    curl_slist* connectTo = nullptr;
    curl_slist* resolve = nullptr;
};
[[nodiscard]] bool setSecureOptions(CURL* easy, const SecureOptions& options);

struct Completion {
    bool added = false;     // the multi handle took the transfer
    bool finished = false;  // libcurl finished it (well or not)
    CURLcode result = CURLE_OK;
    long status = 0;        // the last reply's status, 0 without one
};

// Runs the transfer until libcurl finishes it, `keepGoing` answers false or
// the loop itself fails; a stop request wakes the wait at once. Between two
// looks at `keepGoing` it waits at most `pollMilliseconds`.
Completion runToCompletion(CURLM* multi, CURL* easy, const std::stop_token& stop,
                           const std::function<bool()>& keepGoing, int pollMilliseconds);

}  // namespace support::curl
