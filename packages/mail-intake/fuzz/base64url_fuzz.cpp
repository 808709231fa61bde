// base64url text from the network: a decoding either fails with a
// MailIntakeError or gives bytes within the cap whose encoding is the text
// itself, padded; the strict decoder admits one text per byte string. The
// first byte chooses the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail_intake/response_decoding.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_intake;
    if (size == 0) return 0;
    const std::int64_t cap = data[0] == 255 ? -1 : data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string decoded;
    try {
        decoded = decodedBase64URL(text, cap);
    } catch (const MailIntakeError& error) {
        const bool expected = error.errorCase() == MailIntakeError::Case::invalidResponse ||
                              (error.errorCase() == MailIntakeError::Case::budgetExceeded &&
                               text.size() > base64URLTextLimit(cap));
        if (!expected) std::abort();
        return 0;
    }
    if (cap < 0 || decoded.size() > static_cast<std::size_t>(cap)) std::abort();
    std::string expected(text);
    for (char& c : expected) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (expected.size() % 4 != 0) expected.push_back('=');
    if (support::base64Encode(decoded) != expected) std::abort();
    return 0;
}
