#include "document_workflow/invoice_document_kind.hpp"

#include "support/regex.hpp"

namespace document_workflow::InvoiceDocumentKind {

std::optional<std::string> creditIndicator(std::string_view text) {
    return creditIndicator(support::RegexSubject(text));
}

std::optional<std::string> creditIndicator(const support::RegexSubject& text) {
    // Searched in the text as read: the word is quoted back to the user as
    // the document writes it.
    static const support::Regex creditNote(
        "(?im)^[ \\t]*(credit[ \\t]+note|credit[ \\t]+memo|gutschrift|rechnungskorrektur|korrekturrechnung|"
        "stornorechnung|storno|stornierung|refund|erstattung|rückerstattung|cancellation[ \\t]+invoice)\\b");
    const auto match = creditNote.find(text);
    if (!match) return std::nullopt;
    return match->group(1);
}

}  // namespace document_workflow::InvoiceDocumentKind
