/*
 * Fetches the feed into memory and a package into an open descriptor, both over libcurl. Each call
 * builds a Transfer with its limit and a sink, and perform runs one GET whose callbacks lead back
 * into that Transfer. The Transfer stops the request by returning false and remembers the first
 * cause as its verdict. Callers read the verdict first and the HTTP status second, then turn
 * either into an UpdateError. The Transfer must outlive perform, since libcurl holds a plain
 * pointer to it.
 */
#include "app_updater/update_transport.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>
#include <utility>

#include "app_updater/update_error.hpp"
#include "support/curl_transfer.hpp"
#include "support/sha256.hpp"

namespace app_updater {
namespace {

constexpr int kPollMilliseconds = 50;

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

// One transfer's watch: the body goes to a sink; the announced and the
// received length are held to the limit; a stop request or silence ends it.
class Transfer {
public:
    // `finished` is also the starting value and means that nothing has been found wrong yet. It
    // does not prove success: a connection that libcurl itself gives up on leaves it in place, and
    // perform then returns 0.
    enum class Outcome { finished, cancelled, tooLong, wrongAnnouncedLength, idle, sinkFailed, network };

    // `limit` is a ceiling when `exactLength` is false and the required size when it is true. The
    // idle clock starts here, before the request does.
    Transfer(std::uint64_t limit, bool exactLength, std::stop_token stop, std::chrono::milliseconds idleLimit,
             std::function<bool(std::string_view)> sink)
        : limit_(limit), exactLength_(exactLength), stop_(std::move(stop)), idleLimit_(idleLimit),
          sink_(std::move(sink)), lastActivity_(std::chrono::steady_clock::now()) {}

    std::uint64_t received() const { return received_; }
    Outcome verdict() const { return verdict_; }

    // libcurl hands over one header line per call, for every reply in a redirect chain. A status
    // line starts a new reply, and status_ tells the later lines which reply they belong to.
    bool header(std::string_view line) {
        noteActivity();
        if (line.starts_with("HTTP/")) {
            // Cleared first, so a status line without a readable code leaves 0 and the length
            // check below is skipped. In "HTTP/1.1 200 OK" the three characters after the first
            // space give 200.
            status_ = 0;
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                const std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), status_);
            }
            return true;
        }
        // Only the final reply's length counts: a redirect's body is not ours.
        if (status_ < 200 || status_ >= 300 || !startsWithIgnoringCase(line, "content-length:")) return true;
        // 15 is the length of "content-length:".
        std::string_view value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::uint64_t announced = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
        // A value without digits is passed over; body() still holds the received bytes to the
        // limit.
        if (end == value.data()) return true;
        // A number too large for 64 bits gives an error after its digits, so it is treated like
        // one above the limit.
        if (error != std::errc() || announced > limit_) return fail(exactLength_ ? Outcome::wrongAnnouncedLength
                                                                                 : Outcome::tooLong);
        if (exactLength_ && announced != limit_) return fail(Outcome::wrongAnnouncedLength);
        return true;
    }

    bool body(std::string_view piece) {
        noteActivity();
        // received_ never exceeds limit_, so the subtraction cannot wrap, whereas adding the sizes
        // could. With a limit of 100 and 90 received, a piece of 10 passes and one of 11 fails.
        if (piece.size() > limit_ - received_) return fail(Outcome::tooLong);
        if (!sink_(piece)) return fail(Outcome::sinkFailed);
        // Counted only after the sink has taken the whole piece.
        received_ += piece.size();
        return true;
    }

    // libcurl calls this even while nothing moves, so only a changed counter resets the idle
    // clock.
    bool progress(curl_off_t down, curl_off_t up) {
        if (down != down_ || up != up_) {
            down_ = down;
            up_ = up;
            noteActivity();
        }
        return keepGoing();
    }

    // Asked from onProgress and from the loop in runToCompletion. A verdict already reached comes
    // first, then a stop request, then silence, so a transfer that was stopped while idle counts
    // as cancelled.
    bool keepGoing() {
        if (verdict_ != Outcome::finished) return false;
        if (stop_.stop_requested()) return fail(Outcome::cancelled);
        if (std::chrono::steady_clock::now() - lastActivity_ >= idleLimit_) return fail(Outcome::idle);
        return true;
    }

private:
    // Keeps the first cause, so later callbacks of a failing transfer cannot replace it. The
    // constant false lets callers write `return fail(...)`.
    bool fail(Outcome outcome) {
        if (verdict_ == Outcome::finished) verdict_ = outcome;
        return false;
    }
    void noteActivity() { lastActivity_ = std::chrono::steady_clock::now(); }

    std::uint64_t limit_;
    bool exactLength_;
    std::stop_token stop_;
    std::chrono::milliseconds idleLimit_;
    std::function<bool(std::string_view)> sink_;
    std::chrono::steady_clock::time_point lastActivity_;
    int status_ = 0;
    std::uint64_t received_ = 0;
    curl_off_t down_ = 0;
    curl_off_t up_ = 0;
    Outcome verdict_ = Outcome::finished;
};

// Returning a count other than the one given makes libcurl abort the transfer; onBody uses the
// same rule.
std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* transfer) {
    const std::size_t length = size * count;
    return static_cast<Transfer*>(transfer)->header(std::string_view(buffer, length)) ? length : 0;
}
std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* transfer) {
    const std::size_t length = size * count;
    return static_cast<Transfer*>(transfer)->body(std::string_view(buffer, length)) ? length : 0;
}
// A nonzero result aborts the transfer. The unnamed parameters are the expected totals.
int onProgress(void* transfer, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    return static_cast<Transfer*>(transfer)->progress(down, up) ? 0 : 1;
}

// curl_easy_setopt is variadic and reads the argument by the option's own type, so numbers must
// arrive as long; hence 1L and the casts in perform.
template <typename Value>
void set(CURL* easy, CURLoption option, Value value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw UpdateError(UpdateFailure::feedUnavailable);
}

// Runs one GET; the transfer's verdict says how it ended when libcurl did
// not finish it cleanly. Returns the final status, 0 on a failure.
long perform(const std::string& url, const UpdateTransportOptions& options, std::chrono::milliseconds total,
             Transfer& transfer, std::stop_token stop) {
    // libcurl does not copy these lists, so they have to live until the transfer is over.
    const auto connectTo = support::curl::listOf(options.connectTo);
    const auto resolve = support::curl::listOf(options.resolve);
    support::curl::EasyHandle easy(curl_easy_init());
    support::curl::MultiHandle multi(curl_multi_init());
    if (!easy || !multi) throw std::bad_alloc();
    CURL* e = easy.get();
    if (!support::curl::setSecureOptions(e, {options.certificateAuthorityFile, connectTo.get(), resolve.get()}))
        throw UpdateError(UpdateFailure::feedUnavailable);
    set(e, CURLOPT_URL, url.c_str());
    set(e, CURLOPT_FOLLOWLOCATION, 1L);
    set(e, CURLOPT_MAXREDIRS, options.maximumRedirects);
    set(e, CURLOPT_HTTPGET, 1L);
    set(e, CURLOPT_USERAGENT, "Vaderuzuze-Updater/1");
    // Without a total, libcurl sets no overall time limit; download relies on the idle limit
    // alone, so a large package may take as long as data keeps coming.
    if (total.count() > 0) set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.idleLimit.count()));
    set(e, CURLOPT_HEADERFUNCTION, &onHeader);
    set(e, CURLOPT_HEADERDATA, &transfer);
    set(e, CURLOPT_WRITEFUNCTION, &onBody);
    set(e, CURLOPT_WRITEDATA, &transfer);
    set(e, CURLOPT_NOPROGRESS, 0L);
    set(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(e, CURLOPT_XFERINFODATA, &transfer);

    const auto completion = support::curl::runToCompletion(
        multi.get(), e, stop, [&transfer] { return transfer.keepGoing(); }, kPollMilliseconds);
    // 0 is no HTTP status, so the callers' test for 200 to 299 refuses it too.
    if (!completion.finished || completion.result != CURLE_OK) return 0;
    return completion.status;
}

}  // namespace

UpdateTransport::UpdateTransport(UpdateTransportOptions options) : options_(std::move(options)) {
    // A failed set-up shows in the first transfer, which then fails.
    static_cast<void>(support::curl::initializeLibrary());
}

std::string UpdateTransport::fetchFeed(const std::string& url, std::uint64_t cap, std::stop_token stop) const {
    std::string body;
    Transfer transfer(cap, false, stop, options_.idleLimit, [&body](std::string_view piece) {
        body.append(piece);
        return true;
    });
    const long status = perform(url, options_, options_.feedTotalLimit, transfer, stop);
    // The verdict goes first because a transfer ended by its own callbacks also returns status 0,
    // which would hide the cause.
    switch (transfer.verdict()) {
        case Transfer::Outcome::cancelled: throw UpdateError(UpdateFailure::cancelled);
        case Transfer::Outcome::tooLong:
        case Transfer::Outcome::wrongAnnouncedLength: throw UpdateError(UpdateFailure::feedInvalid);
        case Transfer::Outcome::finished: break;
        default: throw UpdateError(UpdateFailure::feedUnavailable);
    }
    // Also reached when libcurl failed by itself, for example on a refused connection: the verdict
    // is still `finished` and the status 0.
    if (status < 200 || status >= 300) throw UpdateError(UpdateFailure::feedUnavailable);
    return body;
}

// Writes at the descriptor's current position and neither closes nor truncates it, so after an
// error the bytes already written remain. The digest is returned, not compared with an expected
// one here.
std::string UpdateTransport::download(const std::string& url, int descriptor, std::uint64_t length,
                                      std::stop_token stop, const Progress& progress) const {
    support::Sha256 digest;
    std::uint64_t written = 0;
    Transfer transfer(length, true, stop, options_.idleLimit, [&](std::string_view piece) {
        digest.update(piece);
        written += piece.size();
        // write may take only part of a piece, so the rest is offered again; an interrupted call
        // is simply repeated.
        while (!piece.empty()) {
            const ssize_t count = ::write(descriptor, piece.data(), piece.size());
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return false;
            piece.remove_prefix(static_cast<std::size_t>(count));
        }
        // Reported after the piece is written in full, with the running total rather than the
        // piece's size.
        if (progress) progress(written);
        return true;
    });
    const long status = perform(url, options_, std::chrono::milliseconds(0), transfer, stop);
    switch (transfer.verdict()) {
        case Transfer::Outcome::cancelled: throw UpdateError(UpdateFailure::cancelled);
        case Transfer::Outcome::tooLong:
        case Transfer::Outcome::wrongAnnouncedLength: throw UpdateError(UpdateFailure::packageMismatch);
        case Transfer::Outcome::sinkFailed: throw UpdateError(UpdateFailure::installFailed);
        case Transfer::Outcome::finished: break;
        default: throw UpdateError(UpdateFailure::downloadFailed);
    }
    // With a length of 1000, a connection lost after 400 bytes is a packageMismatch; one lost
    // before the first byte is a downloadFailed.
    if (status < 200 || status >= 300) {
        // A body cut short arrives as a failed transfer of a good status.
        if (status == 0 && transfer.received() > 0 && transfer.received() < length)
            throw UpdateError(UpdateFailure::packageMismatch);
        throw UpdateError(UpdateFailure::downloadFailed);
    }
    // Catches a good reply that announced no length and ended early; too many bytes were already
    // stopped in body().
    if (transfer.received() != length) throw UpdateError(UpdateFailure::packageMismatch);
    return digest.finishHex();
}

}  // namespace app_updater
