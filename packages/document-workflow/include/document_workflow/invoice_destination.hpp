#pragma once
// Where a new invoice should be filed, learned from where earlier invoices
// of the same issuer were filed: their names follow the naming scheme, so
// their names alone tell issuer and year.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document_workflow/document_scan.hpp"
#include "support/file_url.hpp"

namespace document_workflow::InvoiceDestination {

// At most one of directory and duplicate is present.
struct Suggestion {
    std::optional<support::FileURL> directory;
    std::string reason;
    std::optional<support::FileURL> duplicate;  // an earlier document with the same content

    friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

// `name` is the new document's proposed file name and `digest` its content
// fingerprint; `references` are the documents already filed under
// `referenceRoot`. Resolves symbolic links in the paths; reads no file.
Suggestion suggest(std::string_view name, std::string_view digest, const support::FileURL& source,
                   const std::vector<DocumentRecord>& references,
                   const std::optional<support::FileURL>& referenceRoot);

// The four-digit years 1900-2099 written in the folder's path below the
// root (the root's own name included); the whole path when the folder is
// not below the root or there is none.
std::set<std::string> yearTokens(const support::FileURL& folder, const std::optional<support::FileURL>& root);

}  // namespace document_workflow::InvoiceDestination
