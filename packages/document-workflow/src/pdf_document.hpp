#pragma once
// Opening a PDF with poppler, shared by the text reader and the folder scan.
#include <memory>
#include <string>

#include <poppler-document.h>
#include <poppler-page.h>

#include "support/unique_fd.hpp"

namespace document_workflow::detail {

// The file opened for reading without blocking, so that a FIFO or device
// under a .pdf name cannot hang the reading thread, and only when it is a
// regular file; an invalid descriptor otherwise.
support::UniqueFd openDocumentFile(const std::string& path);

// The document open on the descriptor, or nullptr when poppler cannot parse
// it. A locked document is returned; callers check is_locked(). Poppler's
// own diagnostics are silenced: a damaged file is an answer here, not a
// message on stderr.
std::unique_ptr<poppler::document> loadPDFDocument(int descriptor);

// Both of the above in this process.
std::unique_ptr<poppler::document> openPDFDocument(const std::string& path);

// A page's text layer in the order it was drawn, one line per baseline,
// without the form feed that poppler ends every page with.
std::string pageText(const poppler::page& page);

}  // namespace document_workflow::detail
