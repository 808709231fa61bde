// The poppler half of Document, apart from the qpdf half so that programs
// reading objects alone do not link poppler.
#include <limits>
#include <mutex>
#include <stdexcept>

#include <poppler-document.h>
#include <poppler-global.h>

#include "media_compression/pdfmodel/pdf_document.hpp"

namespace media_compression::pdfmodel {
namespace {

void ignorePopplerMessage(const std::string&, void*) {}

// Poppler's error function is shared by the whole process; call_once keeps concurrent opens from
// setting it at the same time.
void silencePoppler() {
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(&ignorePopplerMessage, nullptr); });
}

void releasePoppler(poppler::document* document) { delete document; }

}  // namespace

std::unique_ptr<Document> Document::open(const std::string& path) { return openFile(path, &attachPoppler); }

std::unique_ptr<Document> Document::openBytes(std::string bytes) {
    std::unique_ptr<Document> document(new Document());
    // The bytes move into the document before loading because qpdf and poppler read this buffer in
    // place, so it has to live as long as they do.
    document->bytes_ = std::move(bytes);
    if (!document->load("memory", &document->bytes_, &attachPoppler)) return nullptr;
    return document;
}

bool Document::attachPoppler(Document& document, const std::string& descriptorPath, const std::string* bytes) {
    silencePoppler();
    poppler::document* opened = nullptr;
    if (bytes) {
        // Poppler takes the length as an int; a larger size would not survive the cast below.
        if (bytes->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
        opened = poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size()));
    } else {
        opened = poppler::document::load_from_file(descriptorPath);
    }
    // Ownership is taken before the page check, so a rejected document is deleted too.
    document.poppler_ = std::unique_ptr<poppler::document, PopplerRelease>(opened, PopplerRelease{&releasePoppler});
    // Both libraries must agree on the page count: three leaves in pages_ against four poppler
    // pages fails the open.
    return document.poppler_ && document.poppler_->pages() >= 0 &&
           static_cast<std::size_t>(document.poppler_->pages()) == document.pages_.size();
}

poppler::document& Document::poppler() const {
    // Reached for documents from openObjects, which passes no attach step.
    if (!poppler_) throw std::logic_error("document opened without poppler");
    return *poppler_;
}

}  // namespace media_compression::pdfmodel
