#pragma once
// Turning replies into values: the status decides first, then the body is
// decoded strictly; base64url attachment text is measured before it is
// decoded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail_intake/mail_http.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support/json.hpp"

namespace mail_intake {

// The body of a 2xx reply as JSON. 401 and 403 fail with
// authorizationDenied, every other status and a body that is no JSON with
// invalidResponse.
support::Json responseJson(const MailHTTPResponse& response);

// T::fromJson(support::Json) decodes strictly and throws
// support::DecodingError; such a failure becomes invalidResponse.
template <typename T>
T decodeResponse(const MailHTTPResponse& response) {
    support::Json json = responseJson(response);
    try {
        return T::fromJson(std::move(json));
    } catch (const support::DecodingError&) {
        throw MailIntakeError(MailIntakeError::Case::invalidResponse);
    }
}

// The strict standard Base64 decoder; tests pass one that counts its calls.
using Base64Decoder = std::optional<std::string> (*)(std::string_view text);

// base64url text, padded or not, into at most maximumBytes bytes. Text
// longer than the cap can need fails with budgetExceeded before any
// decoding; anything outside the alphabet (white space included), a
// non-canonical ending, or more bytes than the cap fail with
// invalidResponse.
std::string decodedBase64URL(std::string_view text, std::int64_t maximumBytes,
                             Base64Decoder decoder = &support::base64Decode);

// The longest text decodedBase64URL measures as within the cap.
std::uint64_t base64URLTextLimit(std::int64_t maximumBytes);

}  // namespace mail_intake
