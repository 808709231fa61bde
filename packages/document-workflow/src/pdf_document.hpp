#pragma once
// Opening a PDF with poppler, shared by the text reader and the folder scan.
#include <memory>
#include <string>

#include <poppler-document.h>

namespace document_workflow::detail {

// The document, or nullptr when the path is no regular file or poppler
// cannot parse it. A locked document is returned; callers check
// is_locked(). Poppler's own diagnostics are silenced: a damaged file is an
// answer here, not a message on stderr.
std::unique_ptr<poppler::document> openPDFDocument(const std::string& path);

}  // namespace document_workflow::detail
