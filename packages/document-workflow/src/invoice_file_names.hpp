#pragma once
// The naming scheme of filed invoices, "yyyy-MM-dd - Issuer[ - Product].pdf",
// read back from earlier file names.
#include <optional>
#include <string>
#include <string_view>

namespace document_workflow::invoice_file_names {

// The issuer part of a name that follows the scheme (at least two parts
// around " - ", the first a date shape), with every ".pdf" removed; none
// for any other name.
std::optional<std::string> issuerPart(std::string_view fileName);

// The first part of a name that follows the scheme.
std::optional<std::string> datePart(std::string_view fileName);

}  // namespace document_workflow::invoice_file_names
