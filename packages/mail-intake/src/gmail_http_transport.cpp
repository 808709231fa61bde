#include "mail_intake/gmail_http_transport.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "mail_intake/gmail_endpoints.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "request_target.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;
using Clock = std::chrono::steady_clock;

// How often the transfer loop looks at the stop token and the idle clock
// when nothing arrives; a stop request also wakes it at once.
constexpr int kPollMilliseconds = 50;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initializeLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw MailIntakeError(Case::networkFailure);
    });
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isHeaderSafe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The state one call shares with libcurl's callbacks.
class Transfer {
public:
    Transfer(std::int64_t maximumBytes, std::stop_token stop, const GmailHTTPTransportOptions& options)
        : maximumBytes_(maximumBytes), stop_(std::move(stop)), options_(options),
          lastActivity_(Clock::now()) {}

    std::string& body() { return body_; }
    bool budgetExceeded() const { return budgetExceeded_; }
    bool cancelled() const { return cancelled_; }
    bool idle() const { return idle_; }
    std::exception_ptr failure() const { return failure_; }

    // A reply announces its length before the body; one above the cap ends
    // the call before a byte of the body is read.
    bool takeHeaderLine(std::string_view line) {
        noteActivity();
        if (line.starts_with("HTTP/")) {
            finalReply_ = !isInformationalStatusLine(line);
            return true;
        }
        if (!finalReply_) return true;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !equalIgnoringASCIICase(line.substr(0, colon), "content-length"))
            return true;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::uint64_t announced = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
        if (end == value.data()) return true;  // libcurl refuses a malformed length itself
        if (error == std::errc::result_out_of_range || !fitsTheCap(announced)) {
            budgetExceeded_ = true;
            return false;
        }
        // Within the cap, so room for the whole body can be made at once.
        try {
            body_.reserve(static_cast<std::size_t>(announced));
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
        return true;
    }

    // The body is taken piece by piece; the first byte past the cap ends
    // the call, so memory never holds more than the cap.
    bool takeBody(std::string_view piece) {
        noteActivity();
        try {
            if (options_.onBodyBytes) options_.onBodyBytes(piece.size());
            if (!fitsTheCap(body_.size() + piece.size())) {
                budgetExceeded_ = true;
                return false;
            }
            body_.append(piece);
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }

    // Bytes moved in either direction count as activity; a stop request or
    // the idle limit ends the call.
    bool keepGoing(curl_off_t received, curl_off_t sent) {
        if (received != received_ || sent != sent_) {
            received_ = received;
            sent_ = sent;
            noteActivity();
        }
        return keepGoing();
    }

    bool keepGoing() {
        if (stop_.stop_requested()) {
            cancelled_ = true;
            return false;
        }
        if (Clock::now() - lastActivity_ >= options_.idleLimit) {
            idle_ = true;
            return false;
        }
        return true;
    }

private:
    static bool isInformationalStatusLine(std::string_view line) {
        const auto space = line.find(' ');
        return space != std::string_view::npos && line.substr(space + 1).starts_with('1');
    }

    bool fitsTheCap(std::uint64_t length) const {
        return maximumBytes_ >= 0 && length <= static_cast<std::uint64_t>(maximumBytes_);
    }

    void noteActivity() { lastActivity_ = Clock::now(); }

    std::int64_t maximumBytes_;
    std::stop_token stop_;
    const GmailHTTPTransportOptions& options_;
    Clock::time_point lastActivity_;
    curl_off_t received_ = 0;
    curl_off_t sent_ = 0;
    bool finalReply_ = true;
    bool budgetExceeded_ = false;
    bool cancelled_ = false;
    bool idle_ = false;
    std::exception_ptr failure_;
    std::string body_;
};

std::size_t onHeaderLine(char* buffer, std::size_t size, std::size_t count, void* context) {
    const std::size_t length = size * count;
    return static_cast<Transfer*>(context)->takeHeaderLine(std::string_view(buffer, length)) ? length : 0;
}

std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* context) {
    const std::size_t length = size * count;
    return static_cast<Transfer*>(context)->takeBody(std::string_view(buffer, length)) ? length : 0;
}

int onProgress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    return static_cast<Transfer*>(context)->keepGoing(received, sent) ? 0 : 1;
}

// Sockets are made close-on-exec, like every descriptor of the program:
// tools spawned on another thread must not inherit a connection.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

HeaderList listOf(const std::vector<std::string>& entries) {
    HeaderList list;
    for (const auto& entry : entries) {
        curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        static_cast<void>(list.release());
        list.reset(grown);
    }
    return list;
}

// Parses the URL once; the same parsed URL is what libcurl connects to, so
// the host checked is the host reached.
URLHandle parsedTarget(const std::string& url) {
    if (!isAllowedTarget(url, gmail_endpoints::kAllowedHosts)) throw MailIntakeError(Case::invalidResponse);
    URLHandle parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw MailIntakeError(Case::invalidResponse);
    char* host = nullptr;
    char* scheme = nullptr;
    const bool hostRead = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    const bool schemeRead = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    const bool agrees = hostRead && schemeRead && std::string_view(scheme) == "https" &&
                        std::string_view(host) == writtenHost(url);
    curl_free(host);
    curl_free(scheme);
    if (!agrees) throw MailIntakeError(Case::invalidResponse);
    return parsed;
}

HeaderList requestHeaders(const MailHTTPRequest& request) {
    std::vector<std::string> lines;
    lines.reserve(request.headers.size());
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find(':') != std::string::npos || !isHeaderSafe(name) || !isHeaderSafe(value))
            throw MailIntakeError(Case::invalidResponse);
        // "Name;" is libcurl's way to send a header with an empty value.
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    return listOf(lines);
}

long milliseconds(std::chrono::milliseconds duration) {
    return static_cast<long>(duration.count());
}

template <typename Value>
void set(CURL* easy, CURLoption option, Value value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw MailIntakeError(Case::networkFailure);
}

}  // namespace

GmailHTTPTransport::GmailHTTPTransport() : GmailHTTPTransport(GmailHTTPTransportOptions{}) {}

GmailHTTPTransport::GmailHTTPTransport(GmailHTTPTransportOptions options) : options_(std::move(options)) {
    initializeLibrary();
}

MailHTTPResponse GmailHTTPTransport::perform(const MailHTTPRequest& request, std::int64_t maximumBytes,
                                             std::stop_token stop) {
    URLHandle target = parsedTarget(request.url);
    HeaderList headers = requestHeaders(request);
    HeaderList connectTo = listOf(options_.connectTo);
    HeaderList resolve = listOf(options_.resolve);
    if (stop.stop_requested()) throw MailIntakeError(Case::cancelled);

    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi) throw MailIntakeError(Case::networkFailure);
    Transfer transfer(maximumBytes, stop, options_);
    CURL* e = easy.get();

    set(e, CURLOPT_CURLU, target.get());
    set(e, CURLOPT_PROTOCOLS_STR, "https");
    set(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Nothing learnt from one reply reaches the next call: the cookie
    // engine, HSTS and alt-svc caches stay off, as they are while no cookie
    // file, HSTS or alt-svc option is set (setting the alt-svc control to 0
    // would be refused, and would create the cache).
    set(e, CURLOPT_NOSIGNAL, 1L);
    set(e, CURLOPT_SSL_VERIFYPEER, 1L);
    set(e, CURLOPT_SSL_VERIFYHOST, 2L);
    set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options_.certificateAuthorityFile.empty()) {
        set(e, CURLOPT_CAINFO, options_.certificateAuthorityFile.c_str());
        set(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (connectTo) set(e, CURLOPT_CONNECT_TO, connectTo.get());
    if (resolve) set(e, CURLOPT_RESOLVE, resolve.get());
    set(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);

    auto total = options_.totalLimit;
    if (request.timeout.count() > 0 && request.timeout < total) total = request.timeout;
    set(e, CURLOPT_TIMEOUT_MS, milliseconds(total));
    set(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(total));

    if (request.method == "GET" && request.body.empty()) {
        set(e, CURLOPT_HTTPGET, 1L);
    } else {
        set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(e, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") set(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (headers) set(e, CURLOPT_HTTPHEADER, headers.get());

    set(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    set(e, CURLOPT_HEADERDATA, &transfer);
    set(e, CURLOPT_WRITEFUNCTION, &onBody);
    set(e, CURLOPT_WRITEDATA, &transfer);
    set(e, CURLOPT_NOPROGRESS, 0L);
    set(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(e, CURLOPT_XFERINFODATA, &transfer);

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) throw MailIntakeError(Case::networkFailure);
    CURLcode result = CURLE_OK;
    bool finished = false;
    {
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        while (!finished) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    finished = true;
                }
            }
            if (finished || !transfer.keepGoing()) break;
            if (curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) break;
        }
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi.get(), e);
    easy.reset();
    multi.reset();

    if (transfer.failure()) std::rethrow_exception(transfer.failure());
    if (transfer.budgetExceeded()) throw MailIntakeError(Case::budgetExceeded);
    if (transfer.cancelled()) throw MailIntakeError(Case::cancelled);
    if (!finished || result != CURLE_OK || transfer.idle()) throw MailIntakeError(Case::networkFailure);
    if (status < 100 || status > 999) throw MailIntakeError(Case::invalidResponse);
    return MailHTTPResponse{static_cast<int>(status), std::move(transfer.body())};
}

}  // namespace mail_intake
