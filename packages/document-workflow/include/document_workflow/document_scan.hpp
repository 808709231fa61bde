#pragma once
// A document known by its content, its fingerprint, and the list of the
// readable PDFs below a folder.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_url.hpp"

namespace document_workflow {

struct DocumentRecord {
    support::FileURL id;       // the document's location and identity
    std::int64_t bytes = 0;    // size in bytes
    std::string digest;        // lower-case hexadecimal SHA-256, 64 characters
    std::optional<std::string> title;  // the PDF's document-information title
    int pages = 0;

    friend bool operator==(const DocumentRecord&, const DocumentRecord&) = default;
};

struct ScanResult {
    std::vector<DocumentRecord> documents;  // sorted by path
    int skipped = 0;  // PDF candidates that could not be read
    // The entries passed over because their names are no UTF-8 (a PDF name,
    // counted in `skipped` too, or a folder that may hold PDFs), each named
    // in a German sentence; at most kMaximumNotes, in the order met.
    std::vector<std::string> notes;
    static constexpr std::size_t kMaximumNotes = 5;

    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

namespace DocumentScan {

// The content fingerprint, read in 1 MiB chunks. Throws the file's read
// error, or CancellationError between chunks. The last path component must
// not be a symbolic link and the file must be a regular file.
std::string hash(const support::FileURL& url, std::stop_token stop = {});

// A valid PDF file name from a proposed stem (with or without ".pdf"): at
// most 160 user-perceived characters before the extension. Never fails.
std::string filename(std::string_view stem);
inline constexpr std::size_t kMaximumStemCharacters = 160;

// The readable PDFs below `folder`, skipping hidden entries, the insides of
// packages and symbolic links. An entry whose name is no UTF-8 is never
// opened; where it may be a document it is noted instead. Throws Cocoa 257
// when the folder cannot be listed, and CancellationError between entries.
ScanResult scan(const support::FileURL& folder, std::stop_token stop = {});

}  // namespace DocumentScan
}  // namespace document_workflow
