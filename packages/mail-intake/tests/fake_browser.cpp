/*
 * Carries one authorization URL through the steps a browser takes. open() stores the URL, signals
 * opened() and, when the behaviour is follow, starts a thread that fetches it with libcurl, keeps
 * the Location of a 302 and replays its path and query to the loopback port. Thread and accessors
 * share the results under mutex_, so location() and received() are final only after finish().
 */
#include "fake_browser.hpp"

#include <curl/curl.h>

#include <cstdio>

namespace mail_intake::testing {

namespace {

// libcurl keeps pointers to these lists, not copies, so they have to stay alive until the transfer
// is over.
struct Curl {
    CURL* handle = curl_easy_init();
    curl_slist* connectTo = nullptr;
    curl_slist* resolve = nullptr;
    ~Curl() {
        curl_slist_free_all(resolve);
        curl_slist_free_all(connectTo);
        curl_easy_cleanup(handle);
    }
};

// Claiming the full length keeps the transfer going; a smaller count makes libcurl stop with a
// write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The redirect's Location, as a browser would follow it; none for any other
// answer.
std::optional<std::string> redirectOf(const std::string& url, const GmailHTTPTransportOptions& options) {
    Curl curl;
    for (const auto& entry : options.connectTo) curl.connectTo = curl_slist_append(curl.connectTo, entry.c_str());
    for (const auto& entry : options.resolve) curl.resolve = curl_slist_append(curl.resolve, entry.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_RESOLVE, curl.resolve);
    curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_CAINFO, options.certificateAuthorityFile.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_CONNECT_TO, curl.connectTo);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, 10L);
    if (const auto code = curl_easy_perform(curl.handle); code != CURLE_OK) {
        std::fprintf(stderr, "fake browser: %s\n", curl_easy_strerror(code));
        return std::nullopt;
    }
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl.handle, CURLINFO_REDIRECT_URL, &location);
    if (status != 302 || location == nullptr) return std::nullopt;
    // The handle owns the text behind location, so it is copied before curl is destroyed.
    return std::string(location);
}

}  // namespace

bool FakeBrowser::open(const std::string& url) {
    {
        const std::lock_guard lock(mutex_);
        url_ = url;
    }
    // A promise can be set only once, so each FakeBrowser takes a single open().
    opened_.set_value();
    if (behaviour_ == Behaviour::refuseToOpen) return false;
    if (behaviour_ == Behaviour::neverConnect) return true;
    thread_ = std::thread([this, url] {
        const auto location = redirectOf(url, options_);
        {
            const std::lock_guard lock(mutex_);
            location_ = location;
        }
        if (!location) return;
        if (release_) release_->wait();
        // "http://127.0.0.1:PORT/oauth2callback?..." -> the request target.
        const auto pathStart = location->find('/', std::string("http://").size());
        const std::string target = location->substr(pathStart);
        const auto result = runPeer(portOf(*location),
                                    PeerScript({"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));
        const std::lock_guard lock(mutex_);
        received_ = result.received;
    });
    return true;
}

void FakeBrowser::finish() {
    // There is no thread to join if open() started none or an earlier finish() joined it, so
    // repeated calls do no harm.
    if (thread_.joinable()) thread_.join();
}

std::string FakeBrowser::authorizationURL() const {
    const std::lock_guard lock(mutex_);
    return url_;
}

std::optional<std::string> FakeBrowser::location() const {
    const std::lock_guard lock(mutex_);
    return location_;
}

std::string FakeBrowser::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace mail_intake::testing
