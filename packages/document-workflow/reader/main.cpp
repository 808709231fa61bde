// vaderuzuze-pdf-reader: reads the PDFs handed to it on descriptor 3, one
// after the other, under the limits on its command line, and answers each
// with its text. PDFTextReader::read starts it; it is not run by hand.
//
//   vaderuzuze-pdf-reader --address-space BYTES --cpu BASE:PER-PAGE:CEILING --idle-exit SECONDS
#ifdef VZ_PDF_READER_TEST_SEAMS
#include <linux/io_uring.h>
#include <sys/syscall.h>
#endif
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "confinement.hpp"
#include "document_workflow/pdf_reader_process.hpp"
#include "document_workflow/pdf_reading_engine.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "pdf_reader_protocol.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace document_workflow::reader {
namespace {

namespace protocol = reader_protocol;

// Exit status for a caller that breaks the protocol; it is our own
// program, so this does not happen.
constexpr int kExitProtocol = 2;

struct Arguments {
    PDFReaderLimits limits;
    int idleExitSeconds = 60;
};

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments arguments;
    bool space = false, cpu = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const std::string_view value = argv[i + 1];
        if (option == "--address-space") {
            space = parseNumber(value, arguments.limits.addressSpaceBytes);
        } else if (option == "--cpu") {
            const auto first = value.find(':');
            const auto second = value.find(':', first == std::string_view::npos ? first : first + 1);
            if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
            cpu = parseNumber(value.substr(0, first), arguments.limits.cpuSecondsBase) &&
                  parseNumber(value.substr(first + 1, second - first - 1), arguments.limits.cpuSecondsPerPage) &&
                  parseNumber(value.substr(second + 1), arguments.limits.cpuSecondsCeiling);
        } else if (option == "--idle-exit") {
            if (!parseNumber(value, arguments.idleExitSeconds)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!space || !cpu || argc % 2 == 0) return std::nullopt;
    return arguments;
}

// The helper's end of the socket. When the caller is gone there is nobody
// to read for: the helper ends quietly.
class Channel {
public:
    struct Request {
        support::UniqueFd document;
        int maximumOCRPages = 0;
        bool recognizeAtCaller = false;
    };

    // The next request, or nothing when none came within the idle time or
    // the caller closed its end.
    std::optional<Request> next(int idleSeconds) {
        pollfd waiting{protocol::kChannelDescriptor, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, idleSeconds * 1000);
        if (ready <= 0) return std::nullopt;

        std::string header(protocol::kHeaderBytes, '\0');
        Request request;
        if (!receiveWithDescriptor(header, request.document)) return std::nullopt;
        const auto parsed = protocol::headerOf(header);
        if (parsed->kind != static_cast<std::uint32_t>(protocol::Kind::read) || parsed->length != 5 || !request.document)
            std::exit(kExitProtocol);
        const std::string payload = receiveExactly(parsed->length);
        protocol::PayloadReader reader(payload);
        std::int32_t budget = 0;
        std::uint8_t atCaller = 0;
        reader.take(budget);
        reader.take(atCaller);
        request.maximumOCRPages = budget;
        request.recognizeAtCaller = atCaller == 1;
        return request;
    }

    void send(protocol::Kind kind, std::string_view payload) {
        if (!protocol::sendFrame(protocol::kChannelDescriptor, kind, payload)) std::exit(0);
    }

    // The payload of the next frame, which must be of this kind.
    std::string expect(protocol::Kind kind) {
        const auto header = protocol::headerOf(receiveExactly(protocol::kHeaderBytes));
        if (header->kind != static_cast<std::uint32_t>(kind) || header->length > protocol::kMaximumPayloadBytes)
            std::exit(kExitProtocol);
        return receiveExactly(header->length);
    }

private:
    // The first bytes of a frame carry the document's descriptor.
    bool receiveWithDescriptor(std::string& header, support::UniqueFd& document) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec part{header.data(), header.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got;
        do {
            got = ::recvmsg(protocol::kChannelDescriptor, &message, MSG_CMSG_CLOEXEC);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        for (cmsghdr* attached = CMSG_FIRSTHDR(&message); attached != nullptr; attached = CMSG_NXTHDR(&message, attached)) {
            if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS) continue;
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(attached), sizeof descriptor);
            document.reset(descriptor);
        }
        const auto rest = static_cast<std::size_t>(got);
        if (rest < header.size()) header.replace(rest, header.size() - rest, receiveExactly(header.size() - rest));
        return true;
    }

    std::string receiveExactly(std::size_t count) {
        std::string bytes(count, '\0');
        std::size_t have = 0;
        while (have < count) {
            const ssize_t got = ::recv(protocol::kChannelDescriptor, bytes.data() + have, count - have, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) std::exit(0);
            have += static_cast<std::size_t>(got);
        }
        return bytes;
    }
};

// Recognition by the caller's own recogniser: the page image goes over
// the channel, the lines come back.
class CallerRecognizer final : public TextRecognizer {
public:
    explicit CallerRecognizer(Channel& channel) : channel_(channel) {}

    std::vector<RecognizedLine> recognize(const PageImage& image) override {
        protocol::PayloadWriter request;
        request.put<std::int32_t>(image.width)
            .put<std::int32_t>(image.height)
            .put<std::int32_t>(image.bytesPerRow)
            .put<std::int32_t>(image.dotsPerInch)
            .putBytes(std::string_view(reinterpret_cast<const char*>(image.pixels),
                                       static_cast<std::size_t>(image.bytesPerRow) *
                                           static_cast<std::size_t>(image.height)));
        channel_.send(protocol::Kind::recognize, request.bytes());
        const std::string payload = channel_.expect(protocol::Kind::lines);
        protocol::PayloadReader reader(payload);
        std::uint32_t count = 0;
        if (!reader.take(count)) std::exit(kExitProtocol);
        std::vector<RecognizedLine> lines;
        for (std::uint32_t i = 0; i < count; ++i) {
            RecognizedLine line;
            std::uint32_t length = 0;
            std::string_view text;
            if (!reader.take(line.confidence) || !reader.take(length) || !reader.takeBytes(length, text))
                std::exit(kExitProtocol);
            line.text = std::string(text);
            lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    Channel& channel_;
};

// The helper's own recogniser, lent to one reading after the other: it is
// made at the first page that needs OCR and kept, since loading the engine
// and its language data costs about half a second each time.
class LentRecognizer final : public TextRecognizer {
public:
    explicit LentRecognizer(TextRecognizer& kept) : kept_(kept) {}
    std::vector<RecognizedLine> recognize(const PageImage& image) override { return kept_.recognize(image); }

private:
    TextRecognizer& kept_;
};

void sendFailure(Channel& channel, protocol::Failure failure, int code) {
    protocol::PayloadWriter payload;
    payload.put<std::uint32_t>(static_cast<std::uint32_t>(failure)).put<std::int32_t>(code);
    channel.send(protocol::Kind::failure, payload.bytes());
}

#ifdef VZ_PDF_READER_TEST_SEAMS
// Test seams of the helper built for the tests only: a document whose text
// names a probe makes the helper crash, answer garbage or announce an
// answer of 4 GiB, hang, use memory without end, or try to open a network
// socket (and crash if it can).
void actOnProbes(Channel& channel, const PDFTextContent& content) {
    auto names = [&](std::string_view probe) { return content.text.find(probe) != std::string::npos; };
    if (names("ABSTURZ-PROBE")) std::abort();
    if (names("SCHLAF-PROBE"))
        for (;;) ::pause();
    if (names("MUELL-PROBE")) channel.send(static_cast<protocol::Kind>(99), "Müll");
    if (names("UEBERGROSS-PROBE")) {
        // A header that announces four gigabytes, and nothing after it.
        const protocol::Header header{static_cast<std::uint32_t>(protocol::Kind::content), 0xFFFFFFFFu};
        char bytes[protocol::kHeaderBytes];
        std::memcpy(bytes, &header, sizeof bytes);
        [[maybe_unused]] const ssize_t written = ::send(protocol::kChannelDescriptor, bytes, sizeof bytes, MSG_NOSIGNAL);
        for (;;) ::pause();
    }
    if (names("SPEICHER-PROBE")) {
        constexpr std::size_t kBlock = std::size_t{16} << 20;
        std::vector<std::unique_ptr<char[]>> blocks;
        for (;;) {
            blocks.emplace_back(new char[kBlock]);
            std::memset(blocks.back().get(), 1, kBlock);
        }
    }
    if (names("NETZ-PROBE")) {
        if (::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0) std::abort();
        io_uring_params ring{};
        if (::syscall(SYS_io_uring_setup, 1, &ring) >= 0) std::abort();
    }
}
#else
void actOnProbes(Channel&, const PDFTextContent&) {}
#endif

void readOne(Channel& channel, Channel::Request& request, const PDFReaderLimits& limits,
             std::unique_ptr<TextRecognizer>& ownRecognizer) {
    // The CPU limit counts from the start of this document: the base until
    // the page count is known, then the budget for that many pages.
    const long long usedBefore = cpuSecondsUsed();
    if (!limitCPUTimeTo(usedBefore + limits.cpuSecondsBase)) std::exit(protocol::kExitCannotConfine);
    PDFTextReader::Options options;
    if (request.recognizeAtCaller) {
        options.makeRecognizer = [&channel] { return std::make_unique<CallerRecognizer>(channel); };
    } else {
        options.makeRecognizer = [&ownRecognizer]() -> std::unique_ptr<TextRecognizer> {
            if (!ownRecognizer) ownRecognizer = makeTesseractRecognizer();
            return std::make_unique<LentRecognizer>(*ownRecognizer);
        };
    }
    std::optional<PDFTextContent> content;
    protocol::Failure failure = protocol::Failure::cocoa;
    int code = static_cast<int>(support::CocoaCode::fileReadCorruptFile);
    try {
        content = PDFReadingEngine::read(request.document.get(), request.maximumOCRPages, options, [&](int pages) {
            if (!limitCPUTimeTo(usedBefore + limits.cpuSeconds(pages))) std::exit(protocol::kExitCannotConfine);
            channel.send(protocol::Kind::opened, protocol::PayloadWriter().put<std::int32_t>(pages).bytes());
        });
        actOnProbes(channel, *content);
    } catch (const TextRecognitionError& error) {
        content.reset();
        failure = protocol::Failure::textRecognition;
        code = error.code();
    } catch (const std::bad_alloc&) {
        content.reset();
        failure = protocol::Failure::outOfMemory;
        code = 0;
    } catch (...) {
        // Anything else the reading throws means the file cannot be read
        // as a PDF.
        content.reset();
    }
    // A text beyond the largest answer is more than any reading can use.
    if (content && content->text.size() + 2 > protocol::kMaximumPayloadBytes) {
        content.reset();
        failure = protocol::Failure::outOfMemory;
        code = 0;
    }
    // Done with the file before answering: a helper waiting for the next
    // document holds nothing but its channel.
    request.document.reset();
    if (content) {
        protocol::PayloadWriter payload;
        payload.put<std::uint8_t>(content->usedOCR ? 1 : 0)
            .put<std::uint8_t>(content->complete ? 1 : 0)
            .putBytes(content->text);
        channel.send(protocol::Kind::content, payload.bytes());
    } else {
        sendFailure(channel, failure, code);
    }
}

}  // namespace
}  // namespace document_workflow::reader

int main(int argc, char** argv) {
    using namespace document_workflow::reader;
    const auto arguments = parseArguments(argc, argv);
    if (!arguments) return kExitProtocol;
    if (!confine(arguments->limits.addressSpaceBytes)) return document_workflow::reader_protocol::kExitCannotConfine;
    Channel channel;
    std::unique_ptr<document_workflow::TextRecognizer> ownRecognizer;
    while (auto request = channel.next(arguments->idleExitSeconds)) {
        readOne(channel, *request, arguments->limits, ownRecognizer);
        // The next document starts with the memory this one used given
        // back, so that a long row of readings does not grow the helper.
        ::malloc_trim(0);
    }
    return 0;
}
