#pragma once
// What one transfer of the HTTPS transport watches while libcurl runs it:
// the byte cap (announced and received), the stop token and the idle limit.
// libcurl's callbacks report into it; the transport reads its verdict.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail_intake/gmail_http_transport.hpp"

namespace mail_intake {

class TransferLimits {
public:
    TransferLimits(std::int64_t maximumBytes, std::stop_token stop, const GmailHTTPTransportOptions& options);

    std::string& body() { return body_; }
    bool budgetExceeded() const { return budgetExceeded_; }
    bool cancelled() const { return cancelled_; }
    bool idle() const { return idle_; }
    // An exception from the body hook or from allocating, kept for the caller.
    std::exception_ptr failure() const { return failure_; }

    // A reply announces its length before the body; one above the cap ends
    // the call before a byte of the body is read.
    bool takeHeaderLine(std::string_view line);
    // The body is taken piece by piece; the first byte past the cap ends
    // the call, so memory never holds more than the cap.
    bool takeBody(std::string_view piece);
    // Bytes moved in either direction count as activity; a stop request or
    // the idle limit ends the call.
    bool keepGoing(curl_off_t received, curl_off_t sent);
    bool keepGoing();

private:
    bool fitsTheCap(std::uint64_t length) const;
    void noteActivity() { lastActivity_ = std::chrono::steady_clock::now(); }

    std::int64_t maximumBytes_;
    std::stop_token stop_;
    const GmailHTTPTransportOptions& options_;
    std::chrono::steady_clock::time_point lastActivity_;
    curl_off_t received_ = 0;
    curl_off_t sent_ = 0;
    bool finalReply_ = true;
    bool budgetExceeded_ = false;
    bool cancelled_ = false;
    bool idle_ = false;
    std::exception_ptr failure_;
    std::string body_;
};

// libcurl's callbacks, each with a TransferLimits as its context.
std::size_t onHeaderLine(char* buffer, std::size_t size, std::size_t count, void* limits);
std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* limits);
int onProgress(void* limits, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent);

}  // namespace mail_intake
