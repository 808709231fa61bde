// vzdev gmail-decode and gmail-get: the mail intake's attachment decoder and
// its HTTPS transport on their own, for tests and benchmarks against
// base64 and curl.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "provider_file.hpp"
#include "mail_intake/gmail_client.hpp"
#include "mail_intake/gmail_endpoints.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/response_decoding.hpp"
#include "support/json.hpp"

namespace vzdev {

int gmailDecodeCommand(std::span<char* const> arguments) {
    if (arguments.size() != 1) return fail("usage: vzdev gmail-decode FILE");
    // Mapped rather than read: the text is 14 MB for a 10 MiB attachment,
    // and a copy of it would be measured with the decoder.
    const int fd = ::open(arguments[0], O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // The order matters: fstat runs only on an open descriptor. A regular file is required because
    // st_size becomes the length of the mapping, which a pipe or a device could not supply.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        return fail(std::string("cannot read ") + arguments[0]);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of 0, so an empty file skips it and is decoded as an empty text. The
    // descriptor can be closed straight after, since a mapping outlives it.
    void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // MAP_FAILED is not the null pointer, so the null of an empty file passes this test.
    if (mapped == MAP_FAILED) return fail(std::string("cannot map ") + arguments[0]);
    const std::string_view text(static_cast<const char*>(mapped), size);
    // Kept in a variable instead of returning from inside the try, so that a failed write or a
    // decoding error still reaches the munmap below.
    int result = 0;
    try {
        const std::string bytes = mail_intake::decodedBase64URL(text, mail_intake::GmailClient::kAttachmentBytes);
        // fwrite may only fill stdout's buffer; an error such as a full disk can first show when
        // fflush hands the bytes on, so both are tested.
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            result = fail("cannot write the decoded bytes");
    } catch (const support::Error& error) {
        result = fail(error.description());
    }
    if (mapped != nullptr) ::munmap(mapped, size);
    return result;
}

int gmailGetCommand(std::span<char* const> arguments) {
    std::string provider;
    std::string token;
    std::string path;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // An option without a value fails its own test and then the "--" test of the path, and so
        // ends in the usage line. A second PATH does too, because `path` is no longer empty.
        if (argument == "--provider" && i + 1 < arguments.size()) provider = arguments[++i];
        else if (argument == "--token" && i + 1 < arguments.size()) token = arguments[++i];
        else if (path.empty() && !argument.starts_with("--")) path = argument;
        else return fail("usage: vzdev gmail-get [--provider FILE] --token TOKEN PATH");
    }
    // Tests the text rather than whether the option was seen, so an explicitly empty token is
    // refused as well.
    if (token.empty() || path.empty()) return fail("usage: vzdev gmail-get [--provider FILE] --token TOKEN PATH");
    try {
        // Without --provider the transport gets its default options; with it, only the transport
        // part of the provider file is used.
        mail_intake::GmailHTTPTransport transport(provider.empty() ? mail_intake::GmailHTTPTransportOptions{}
                                                                   : readProviderFile(provider).transport);
        mail_intake::MailHTTPRequest request;
        // PATH is appended as it stands, with no slash added and nothing escaped, so it must
        // already be in the form the URL needs.
        request.url = "https://" + std::string(mail_intake::gmail_endpoints::kRESTHost) +
                      std::string(mail_intake::gmail_endpoints::kRESTBasePath) + path;
        request.headers.emplace_back("Authorization", "Bearer " + token);
        // A default-made stop token has no source behind it and can never signal a stop, so this
        // request cannot be cancelled through it.
        const auto response =
            transport.perform(request, mail_intake::GmailClient::kAttachmentReplyBytes, std::stop_token());
        // Only the size of the body is printed, not its content. The exit code ignores the status:
        // a reply that perform returns gives 0 whatever its status is.
        support::Json output;
        output["status"] = response.status;
        output["byteCount"] = response.data.size();
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace vzdev
