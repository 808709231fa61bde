/*
 * Enforces the byte cap, stop request and idle limit of one transfer from inside libcurl's
 * callbacks. The free functions at the end turn the context pointer back into the object and
 * translate its bool into libcurl's own signal to go on or abort. Before a method returns false it
 * records the reason in a flag or stored exception, which is how the caller can tell the endings
 * apart.
 */
#include "transfer_limits.hpp"

#include <charconv>
#include <utility>

namespace mail_intake {

namespace {

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Looks at the first digit after the first space: "HTTP/1.1 100 Continue" is informational,
// "HTTP/1.1 200 OK" is not.
bool isInformationalStatusLine(std::string_view line) {
    const auto space = line.find(' ');
    return space != std::string_view::npos && line.substr(space + 1).starts_with('1');
}

}  // namespace

// The options are held by reference and must outlive this object. The idle clock starts at
// construction.
TransferLimits::TransferLimits(std::int64_t maximumBytes, std::stop_token stop,
                               const GmailHTTPTransportOptions& options)
    : maximumBytes_(maximumBytes), stop_(std::move(stop)), options_(options),
      lastActivity_(std::chrono::steady_clock::now()) {}

bool TransferLimits::takeHeaderLine(std::string_view line) {
    noteActivity();
    if (line.starts_with("HTTP/")) {
        // Each status line sets this anew, so a Content-Length is heeded only in the headers of a
        // reply that is not 1xx.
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
    // A number too large for 64 bits is treated like one above the cap.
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

bool TransferLimits::takeBody(std::string_view piece) {
    noteActivity();
    try {
        // The hook runs before the cap check, so it also sees the size of the piece that is then
        // refused.
        if (options_.onBodyBytes) options_.onBodyBytes(piece.size());
        if (!fitsTheCap(body_.size() + piece.size())) {
            budgetExceeded_ = true;
            return false;
        }
        body_.append(piece);
        return true;
    } catch (...) {
        // Exceptions are stored because they must not unwind through libcurl's C code.
        failure_ = std::current_exception();
        return false;
    }
}

// The counters are running totals, so only a change since the last call restarts the idle clock.
bool TransferLimits::keepGoing(curl_off_t received, curl_off_t sent) {
    if (received != received_ || sent != sent_) {
        received_ = received;
        sent_ = sent;
        noteActivity();
    }
    return keepGoing();
}

bool TransferLimits::keepGoing() {
    if (stop_.stop_requested()) {
        cancelled_ = true;
        return false;
    }
    if (std::chrono::steady_clock::now() - lastActivity_ >= options_.idleLimit) {
        idle_ = true;
        return false;
    }
    return true;
}

// A negative cap fits nothing, not even a length of zero; the test also has to precede the
// unsigned cast.
bool TransferLimits::fitsTheCap(std::uint64_t length) const {
    return maximumBytes_ >= 0 && length <= static_cast<std::uint64_t>(maximumBytes_);
}

std::size_t onHeaderLine(char* buffer, std::size_t size, std::size_t count, void* limits) {
    const std::size_t length = size * count;
    // Returning a count other than the length delivered makes libcurl abort the transfer.
    return static_cast<TransferLimits*>(limits)->takeHeaderLine(std::string_view(buffer, length)) ? length : 0;
}

std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* limits) {
    const std::size_t length = size * count;
    return static_cast<TransferLimits*>(limits)->takeBody(std::string_view(buffer, length)) ? length : 0;
}

// Here a nonzero result is what aborts. The unnamed parameters are the expected totals, which are
// not used.
int onProgress(void* limits, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    return static_cast<TransferLimits*>(limits)->keepGoing(received, sent) ? 0 : 1;
}

}  // namespace mail_intake
