#pragma once
// The file fake-google writes for developer runs against it: the authority
// to trust, the CONNECT_TO and RESOLVE entries that lead Google's names to
// it, and the tokens of its sign-in.
#include <optional>
#include <string>

#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/gmail_tokens.hpp"

namespace vzdev {

struct ProviderFile {
    mail_intake::GmailHTTPTransportOptions transport;
    // Present in files of fake-google versions that sign in.
    std::optional<mail_intake::GmailTokens> tokens;
};

// Throws std::runtime_error or support::DecodingError.
ProviderFile readProviderFile(const std::string& path);

// The whole regular file; false when it cannot be read completely.
bool readRegularFile(const std::string& path, std::string& contents);

}  // namespace vzdev
