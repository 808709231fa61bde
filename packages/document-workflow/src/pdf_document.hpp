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

// The text layers of one document's pages, read with one text device for
// the whole document instead of one per page, and without setting up the
// colour management of the document's output intent for every page (text
// does not depend on colour, and that set-up was most of the time spent
// on an e-invoice). Gives pageText's text for every page.
class DocumentText {
public:
    // The document open on the descriptor, as loadPDFDocument opens it.
    explicit DocumentText(int descriptor);
    ~DocumentText();
    DocumentText(const DocumentText&) = delete;
    DocumentText& operator=(const DocumentText&) = delete;

    // False when poppler could not open the document this way; callers
    // read each page with pageText then.
    bool isOpen() const;
    // The text of the page at the index (from 0).
    std::string pageText(int index);

private:
    struct Reading;
    std::unique_ptr<Reading> reading_;
};

}  // namespace document_workflow::detail
