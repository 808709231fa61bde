// PDFTextReader::read: the document is opened here and handed to a reader
// helper, which reads it under its limits; this side keeps the wall
// deadline, answers the helper's requests for recognition when the caller
// brought its own recogniser, and judges every answer before believing it.
#include "document_workflow/pdf_reader_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <optional>
#include <stop_token>

#include "document_workflow/pdf_text_reader.hpp"
#include "pdf_document.hpp"
#include "pdf_reader_helpers.hpp"
#include "pdf_reader_protocol.hpp"

namespace document_workflow {

namespace {

const char* describe(PDFReaderError::Code code) {
    switch (code) {
    case PDFReaderError::Code::tooComplex: return "Die PDF ist zu aufwendig, um sie zu lesen.";
    case PDFReaderError::Code::crashed: return "Das Leseprogramm ist beim Lesen der PDF abgestürzt.";
    case PDFReaderError::Code::invalidAnswer: return "Das Leseprogramm hat keine gültige Antwort gegeben.";
    case PDFReaderError::Code::unavailable: return "Das Leseprogramm für PDFs konnte nicht gestartet werden.";
    case PDFReaderError::Code::tookTooLong: return "Das Lesen der PDF hat zu lange gedauert.";
    }
    return "Das Leseprogramm hat keine gültige Antwort gegeben.";
}

}  // namespace

PDFReaderError::PDFReaderError(Code code)
    : support::Error(std::string(kPDFReaderDomain), static_cast<int>(code), describe(code)) {}

namespace PDFReaderProcesses {
void configure(PDFReaderSetup setup) { detail::ReaderHelperPool::shared().configure(std::move(setup)); }
PDFReaderSetup currentSetup() { return detail::ReaderHelperPool::shared().setup(); }
}  // namespace PDFReaderProcesses

namespace {

namespace protocol = reader_protocol;
using Clock = std::chrono::steady_clock;

// A kept helper that had ended itself for idleness before it saw the
// request: it read nothing, and a fresh helper may take the document.
struct HelperHadRetired {};

// Wakes the conversation's poll when a stop is requested.
class StopNotice {
public:
    explicit StopNotice(const std::stop_token& stop)
        : fd_(stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1) {
        if (!fd_) return;
        callback_.emplace(stop, [fd = fd_.get()] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        });
    }
    int fd() const noexcept { return fd_.get(); }

private:
    support::UniqueFd fd_;
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// Page images are at most the OCR size; a little room is left for rounding.
constexpr std::int32_t kLargestImageSide = 4096;

class Conversation {
public:
    Conversation(detail::ReaderHelper& helper, const PDFReaderLimits& limits, const PDFTextReader::Options& options)
        : helper_(helper), limits_(limits), options_(options) {}

    // The reading, or the reading's own failure (Cocoa 259, the
    // recogniser's error) with the helper left waiting for the next
    // document; PDFReaderError and CancellationError with the helper gone.
    PDFTextContent run(int document, int maximumOCRPages) {
        const StopNotice stopNotice(options_.stop);
        protocol::PayloadWriter request;
        request.put<std::int32_t>(maximumOCRPages).put<std::uint8_t>(options_.makeRecognizer ? 1 : 0);
        start_ = Clock::now();
        deadline_ = start_ + limits_.wallTime(limits_.cpuSecondsBase);
        const bool readBefore = helper_.hasRead();
        helper_.markRead();
        if (!protocol::sendFrame(helper_.channel(), protocol::Kind::read, request.bytes(), document, true))
            endedWithoutAnswer(readBefore);
        for (;;) {
            while (auto next = nextFrame())
                if (auto content = handle(next->first, next->second)) return std::move(*content);
            if (options_.stop.stop_requested()) cancel();
            switch (waitForHelper(stopNotice.fd())) {
            case Event::data: break;
            case Event::ended: endedWithoutAnswer(readBefore);
            }
        }
    }

    bool helperCanGoOn() const noexcept { return helperCanGoOn_; }

private:
    enum class Event { data, ended };

    [[noreturn]] void fail(PDFReaderError::Code code) {
        helper_.kill();
        throw PDFReaderError(code);
    }

    [[noreturn]] void cancel() {
        helper_.kill();
        throw support::CancellationError();
    }

    // The helper closed its end without a final answer: what became of it
    // says why.
    [[noreturn]] void endedWithoutAnswer(bool readBefore) {
        const bool killedBefore = helper_.killedHere();
        const int status = helper_.reap(std::chrono::seconds(1));
        if (helper_.killedHere() && !killedBefore) throw PDFReaderError(PDFReaderError::Code::invalidAnswer);
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            // SIGXCPU at the CPU limit; SIGKILL at its hard limit or from
            // the kernel when memory ran out.
            throw PDFReaderError(signal == SIGXCPU || signal == SIGKILL ? PDFReaderError::Code::tooComplex
                                                                       : PDFReaderError::Code::crashed);
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::kExitCannotConfine)
            throw PDFReaderError(PDFReaderError::Code::unavailable);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && readBefore && !answered_) throw HelperHadRetired{};
        throw PDFReaderError(PDFReaderError::Code::crashed);
    }

    // Waits for bytes from the helper, for its end, for a stop request or
    // for the deadline, whichever comes first.
    Event waitForHelper(int stopFd) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) fail(PDFReaderError::Code::tookTooLong);
            pollfd watched[3] = {{helper_.channel(), POLLIN, 0}, {helper_.exitNotice(), POLLIN, 0}, {stopFd, POLLIN, 0}};
            const nfds_t count = stopFd >= 0 ? 3 : 2;
            // Without a stop descriptor, a stop is still noticed soon.
            const long long timeout = std::min<long long>(left.count(), stopFd >= 0 ? INT_MAX : 200);
            const int ready = ::poll(watched, count, static_cast<int>(timeout));
            if (ready < 0 && errno != EINTR) fail(PDFReaderError::Code::crashed);
            if (options_.stop.stop_requested()) cancel();
            if (ready <= 0) continue;
            if (watched[0].revents != 0) return receive() ? Event::data : Event::ended;
            if (watched[1].revents != 0) {
                // Gone: whatever it wrote before is still to be read.
                while (receive()) {
                }
                return Event::ended;
            }
        }
    }

    // False at the end of the stream or when nothing more is there now.
    bool receive() {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::recv(helper_.channel(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(got));
                return true;
            }
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
    }

    std::optional<std::pair<protocol::Kind, std::string>> nextFrame() {
        const auto header = protocol::headerOf(buffer_);
        if (!header) return std::nullopt;
        // Judged before a byte of it is kept: a helper cannot make this
        // process hold more than one frame of the largest size.
        if (header->length > protocol::kMaximumPayloadBytes) fail(PDFReaderError::Code::invalidAnswer);
        const std::size_t size = protocol::kHeaderBytes + header->length;
        if (buffer_.size() < size) {
            buffer_.reserve(size);
            return std::nullopt;
        }
        const auto kind = static_cast<protocol::Kind>(header->kind);
        if (buffer_.size() == size) {
            // The usual case, and the one of a long text: no second copy.
            std::string payload = std::move(buffer_);
            buffer_.clear();
            payload.erase(0, protocol::kHeaderBytes);
            return std::pair{kind, std::move(payload)};
        }
        std::string payload = buffer_.substr(protocol::kHeaderBytes, header->length);
        buffer_.erase(0, size);
        return std::pair{kind, std::move(payload)};
    }

    std::optional<PDFTextContent> handle(protocol::Kind kind, std::string_view payload) {
        answered_ = true;
        protocol::PayloadReader reader(payload);
        switch (kind) {
        case protocol::Kind::opened: {
            std::int32_t pages = 0;
            if (opened_ || !reader.take(pages) || !reader.atEnd() || pages < 0)
                fail(PDFReaderError::Code::invalidAnswer);
            opened_ = true;
            deadline_ = start_ + limits_.wallTime(limits_.cpuSeconds(pages)) + recognizing_;
            return std::nullopt;
        }
        case protocol::Kind::recognize:
            if (!opened_ || !options_.makeRecognizer) fail(PDFReaderError::Code::invalidAnswer);
            recognize(reader);
            return std::nullopt;
        case protocol::Kind::content: {
            std::uint8_t usedOCR = 0, complete = 0;
            if (!opened_ || !reader.take(usedOCR) || !reader.take(complete) || usedOCR > 1 || complete > 1)
                fail(PDFReaderError::Code::invalidAnswer);
            helperCanGoOn_ = buffer_.empty();
            return PDFTextContent{std::string(reader.rest()), usedOCR == 1, complete == 1};
        }
        case protocol::Kind::failure:
            failed(reader);
        case protocol::Kind::read:
        case protocol::Kind::lines:
            break;
        }
        fail(PDFReaderError::Code::invalidAnswer);
    }

    [[noreturn]] void failed(protocol::PayloadReader& reader) {
        std::uint32_t what = 0;
        std::int32_t code = 0;
        if (!reader.take(what) || !reader.take(code) || !reader.atEnd()) fail(PDFReaderError::Code::invalidAnswer);
        switch (static_cast<protocol::Failure>(what)) {
        case protocol::Failure::cocoa:
            if (code != static_cast<int>(support::CocoaCode::fileReadCorruptFile)) break;
            helperCanGoOn_ = buffer_.empty();
            throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);
        case protocol::Failure::textRecognition:
            if (code < 1 || code > 3) break;
            helperCanGoOn_ = buffer_.empty();
            throw TextRecognitionError(static_cast<TextRecognitionError::Code>(code));
        case protocol::Failure::outOfMemory:
            fail(PDFReaderError::Code::tooComplex);
        }
        fail(PDFReaderError::Code::invalidAnswer);
    }

    // The caller's recogniser reads a page image the helper rendered. The
    // time it takes is the caller's, not the helper's.
    void recognize(protocol::PayloadReader& reader) {
        std::int32_t width = 0, height = 0, bytesPerRow = 0, dotsPerInch = 0;
        if (!reader.take(width) || !reader.take(height) || !reader.take(bytesPerRow) || !reader.take(dotsPerInch) ||
            width < 1 || height < 1 || width > kLargestImageSide || height > kLargestImageSide ||
            bytesPerRow < width || bytesPerRow > width + 64 || dotsPerInch < 1 || dotsPerInch > 10000 ||
            reader.rest().size() != static_cast<std::size_t>(bytesPerRow) * static_cast<std::size_t>(height))
            fail(PDFReaderError::Code::invalidAnswer);
        const auto began = Clock::now();
        std::vector<RecognizedLine> lines;
        try {
            if (!recognizer_) recognizer_ = options_.makeRecognizer();
            lines = recognizer_->recognize(PageImage{width, height, bytesPerRow, dotsPerInch,
                                                     reinterpret_cast<const std::uint8_t*>(reader.rest().data())});
        } catch (...) {
            helper_.kill();
            throw;
        }
        const auto took = Clock::now() - began;
        deadline_ += took;
        recognizing_ += took;
        if (options_.stop.stop_requested()) cancel();

        protocol::PayloadWriter reply;
        reply.put<std::uint32_t>(static_cast<std::uint32_t>(lines.size()));
        for (const auto& line : lines)
            reply.put<float>(line.confidence).put<std::uint32_t>(static_cast<std::uint32_t>(line.text.size())).putBytes(line.text);
        sendAll(protocol::frame(protocol::Kind::lines, reply.bytes()));
    }

    // Within the deadline: a helper that stops reading its socket is not
    // waited for longer than one that stops answering.
    void sendAll(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t written =
                ::send(helper_.channel(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN) endedWithoutAnswer(true);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) fail(PDFReaderError::Code::tookTooLong);
            pollfd writable{helper_.channel(), POLLOUT, 0};
            ::poll(&writable, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        }
    }

    detail::ReaderHelper& helper_;
    const PDFReaderLimits& limits_;
    const PDFTextReader::Options& options_;
    std::string buffer_;
    Clock::time_point start_;
    Clock::time_point deadline_;
    Clock::duration recognizing_{};
    bool opened_ = false;
    bool answered_ = false;
    bool helperCanGoOn_ = false;
    std::unique_ptr<TextRecognizer> recognizer_;
};

}  // namespace

PDFTextContent PDFTextReader::read(const support::FileURL& url, int maximumOCRPages, const Options& options) {
    if (options.stop.stop_requested()) throw support::CancellationError();
    // Opened here, by the caller: the helper gets this very file and never
    // a path that could name another one by the time it looks.
    const support::UniqueFd document = detail::openDocumentFile(url.path());
    if (!document) throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);
    auto& pool = detail::ReaderHelperPool::shared();
    for (bool firstAttempt = true;; firstAttempt = false) {
        auto lease = pool.take();
        Conversation conversation(*lease.helper, lease.setup.limits, options);
        try {
            PDFTextContent content = conversation.run(document.get(), maximumOCRPages);
            if (conversation.helperCanGoOn()) pool.giveBack(std::move(lease));
            return content;
        } catch (const HelperHadRetired&) {
            if (!firstAttempt) throw PDFReaderError(PDFReaderError::Code::crashed);
        } catch (...) {
            if (conversation.helperCanGoOn()) pool.giveBack(std::move(lease));
            throw;
        }
    }
}

}  // namespace document_workflow
