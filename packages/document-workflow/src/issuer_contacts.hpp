#pragma once
// Public contact details of issuers and platforms that the recognition
// tables need but that no legal entity text carries. Each is written as a
// regular expression (dots escaped, lower case, since it is searched for in
// the lowercased text). They are kept here, in one place, because they
// change when a company changes its support address or its web domain;
// without them xAI could never be recognised (it prints no legal entity),
// and Paddle would only be known by its market name.
#include <string_view>

namespace document_workflow::issuer_contacts {

// The web domain that invoices sold through Paddle print.
inline constexpr std::string_view kPaddleWebDomain = R"(paddle\.com)";

// The support mailboxes printed as the last line of the sender block.
inline constexpr std::string_view kAnthropicSupportMailbox = R"(support@anthropic\.com)";
inline constexpr std::string_view kXAISupportMailbox = R"(support@x\.ai)";

}  // namespace document_workflow::issuer_contacts
