#pragma once
// The name proposal that every road into the inbox asks for: date, issuer
// and, where one product is recognised, the product.
#include <string>
#include <string_view>
#include <vector>

namespace document_workflow::InvoiceIntake {

struct Suggestion {
    std::string name;  // the input name unchanged when nothing is proposed
    std::string reason;
    bool needsReview = false;
    bool allowsDestination = true;  // false for credit notes, refunds, cancellations

    friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

// `name` is the document's current file name, `references` the file names
// of earlier invoices (their spelling of the issuer may win). Pure; never
// fails.
Suggestion suggest(std::string_view name, std::string_view text,
                   const std::vector<std::string>& references);

}  // namespace document_workflow::InvoiceIntake
