#pragma once
// Credit notes, refunds and cancellations must never be filed as invoices.
#include <optional>
#include <string>
#include <string_view>

namespace support {
class RegexSubject;
}

namespace document_workflow::InvoiceDocumentKind {

// The credit, refund or cancellation word that begins a line of the text as
// read (not lowercased), exactly as the text writes it; none when absent.
std::optional<std::string> creditIndicator(std::string_view text);
std::optional<std::string> creditIndicator(const support::RegexSubject& text);

}  // namespace document_workflow::InvoiceDocumentKind
