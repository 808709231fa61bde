#pragma once
// Confirms an issuer that prints no legal entity by the shape of the sender
// block at the top of its invoices: "invoice", the issuer's name line, a
// short address with a digit, and its support mailbox right before "bill to".
#include <string_view>

namespace document_workflow::InvoiceSenderBlock {

// `text` is the lowercased document text. Only "anthropic" and "xai" have
// a sender block; every other key gives false.
bool matches(std::string_view key, std::string_view text);

}  // namespace document_workflow::InvoiceSenderBlock
