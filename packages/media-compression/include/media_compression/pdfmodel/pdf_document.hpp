#pragma once
// One PDF opened twice from the same file or bytes: by qpdf for the object
// model and by poppler for pages, text and rendering. Not shared between
// threads.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "media_compression/pdfmodel/pdf_obj.hpp"

class QPDF;
namespace poppler {
class document;
}

namespace media_compression::pdfmodel {

class Document {
public:
    // Absent when either library cannot read the file, or when poppler and
    // the page walk disagree on the page count. "/dev/fd/N" paths work.
    static std::unique_ptr<Document> open(const std::string& path);
    static std::unique_ptr<Document> openBytes(std::string bytes);
    // qpdf alone, for callers that read objects and streams but no pages,
    // text or pictures: poppler is neither loaded nor asked, and poppler()
    // must not be called. Absent when qpdf or the page walk cannot read it.
    static std::unique_ptr<Document> openObjects(const std::string& path);

    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The catalog; an empty dictionary when the trailer names none.
    PdfObj catalog() const;
    PdfObj trailer() const;

    // Pages in page-tree order, without changing the document: a page
    // listed twice appears twice with one identity. poppler's page i is
    // page(i).
    std::size_t pageCount() const { return pages_.size(); }
    const PdfObj& page(std::size_t index) const { return pages_.at(index); }

    // Objects the cross-reference table holds.
    std::size_t objectCount() const;

    QPDF& qpdf() const { return *qpdf_; }
    poppler::document& poppler() const;

private:
    // Opens the poppler half once the qpdf half and the page walk stand. It
    // and the poppler document's release live apart from the qpdf half, so
    // that a program reading objects alone does not link poppler.
    using PopplerAttach = bool (*)(Document& document, const std::string& descriptorPath, const std::string* bytes);
    struct PopplerRelease {
        void (*release)(poppler::document*);
        void operator()(poppler::document* document) const { release(document); }
    };

    Document();
    static std::unique_ptr<Document> openFile(const std::string& path, PopplerAttach attach);
    static bool attachPoppler(Document& document, const std::string& descriptorPath, const std::string* bytes);
    bool load(const std::string& qpdfName, const std::string* bytes, PopplerAttach attach);

    std::string bytes_;
    std::unique_ptr<QPDF> qpdf_;
    std::unique_ptr<poppler::document, PopplerRelease> poppler_;
    std::vector<PdfObj> pages_;
};

// The page walk behind Document: /Pages /Kids from the catalog, each inner
// node entered once, at most 64 levels deep; a leaf is a dictionary with
// /Type /Page or without /Kids. Absent when the tree cannot be read.
std::optional<std::vector<PdfObj>> walkPages(const PdfObj& catalog);

}  // namespace media_compression::pdfmodel
