// Replies from the network decoded into the four reply models: any input
// gives a value or a MailIntakeError, never a crash. The first byte picks
// the model, the rest is the body of a 200 reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail_intake/gmail_replies.hpp"
#include "mail_intake/response_decoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_intake;
    if (size == 0) return 0;
    const MailHTTPResponse response{200, std::string(reinterpret_cast<const char*>(data) + 1, size - 1)};
    try {
        switch (data[0] % 4) {
        case 0: decodeResponse<GmailProfile>(response); break;
        case 1: decodeResponse<GmailMessagePage>(response); break;
        case 2: decodeResponse<GmailMessage>(response); break;
        default: decodeResponse<MIMEBody>(response); break;
        }
    } catch (const MailIntakeError&) {
    }
    return 0;
}
