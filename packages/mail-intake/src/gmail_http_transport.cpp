#include "mail_intake/gmail_http_transport.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "mail_intake/gmail_endpoints.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "request_target.hpp"
#include "support/curl_transfer.hpp"
#include "transfer_limits.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;

// How often the transfer loop looks at the stop token and the idle clock
// when nothing arrives; a stop request also wakes it at once.
constexpr int kPollMilliseconds = 50;

using support::curl::EasyHandle;
using support::curl::MultiHandle;
using support::curl::StringList;
using support::curl::listOf;

struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

void initializeLibrary() {
    if (!support::curl::initializeLibrary()) throw MailIntakeError(Case::networkFailure);
}

bool isHeaderSafe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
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

StringList requestHeaders(const MailHTTPRequest& request) {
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
    StringList headers = requestHeaders(request);
    StringList connectTo = listOf(options_.connectTo);
    StringList resolve = listOf(options_.resolve);
    if (stop.stop_requested()) throw MailIntakeError(Case::cancelled);

    // Declared before the handles, so that it outlives every callback.
    TransferLimits transfer(maximumBytes, stop, options_);
    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi) throw MailIntakeError(Case::networkFailure);
    CURL* e = easy.get();

    if (!support::curl::setSecureOptions(e, {options_.certificateAuthorityFile, connectTo.get(), resolve.get()}))
        throw MailIntakeError(Case::networkFailure);
    set(e, CURLOPT_CURLU, target.get());
    // Nothing learnt from one reply reaches the next call: the cookie
    // engine, HSTS and alt-svc caches stay off, as they are while no cookie
    // file, HSTS or alt-svc option is set (setting the alt-svc control to 0
    // would be refused, and would create the cache).
    set(e, CURLOPT_FOLLOWLOCATION, 0L);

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

    const auto completion = support::curl::runToCompletion(
        multi.get(), e, stop, [&transfer] { return transfer.keepGoing(); }, kPollMilliseconds);
    if (!completion.added) throw MailIntakeError(Case::networkFailure);
    const bool finished = completion.finished;
    const CURLcode result = completion.result;
    const long status = completion.status;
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
