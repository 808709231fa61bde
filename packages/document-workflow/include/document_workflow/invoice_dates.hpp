#pragma once
// Invoice dates found in a document text, each written as yyyy-MM-dd.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {
class RegexSubject;
}

namespace document_workflow {

namespace InvoiceDateEvidence {

// Dates that stand on the same line as a label such as "Rechnungsdatum" or
// "Invoice Date": without duplicates, ascending.
std::vector<std::string> dates(std::string_view text);
// The same on a text prepared once for several searches.
std::vector<std::string> dates(const support::RegexSubject& text);

}  // namespace InvoiceDateEvidence

namespace InvoiceLayoutDates {

// Dates of the two issuer layouts ("audible", "lexware") whose date stands
// on a line of its own below its heading; in match order, duplicates kept.
// Empty for every other key and without a key.
std::vector<std::string> dates(std::string_view text, const std::optional<std::string>& issuer);
std::vector<std::string> dates(const support::RegexSubject& text, const std::optional<std::string>& issuer);

}  // namespace InvoiceLayoutDates

}  // namespace document_workflow
