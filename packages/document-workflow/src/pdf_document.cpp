#include "pdf_document.hpp"

#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

#include <poppler-global.h>

// Poppler's own classes, for reading a whole document's text with one
// device (poppler-cpp makes a new one for every page). Object.h must come
// before Dict.h, which it completes.
#include <Object.h>
#include <PDFDoc.h>
#include <Dict.h>
#include <GlobalParams.h>
#include <TextOutputDev.h>
#include <XRef.h>
#include <goo/GooString.h>

#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace document_workflow::detail {
namespace {

void ignorePopplerMessage(const std::string&, void*) {}
void ignorePopplerError(ErrorCategory, Goffset, const char*) {}

// Poppler opens a document through the descriptor's /proc name, never
// through a path that could name another file by now.
std::string descriptorPath(int descriptor) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, descriptor).ptr;
    return "/proc/self/fd/" + std::string(digits, end);
}

// The page's text as poppler-cpp hands it over: its text ends at the first
// NUL, and text that is no UTF-8 comes back empty; then without the form
// feed that ends every page.
std::string finishedPageText(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (!support::isValidUTF8(text)) text.clear();
    if (!text.empty() && text.back() == '\f') text.pop_back();
    return text;
}

void appendText(void* stream, const char* text, int length) {
    if (length > 0) static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

// Every page's drawing sets up colour management for the document's output
// intent (a PDF/A invoice names one): several colour transforms built from
// its ICC profile, each time, whatever the device. Text has no colour, so
// the document is read as if the catalogue named no output intent. Only
// poppler's copy in memory changes, never the file.
void withoutOutputIntents(PDFDoc& document) {
    XRef* xref = document.getXRef();
    Object catalog = xref->getCatalog();
    if (!catalog.isDict() || !catalog.getDict()->hasKey("OutputIntents")) return;
    Dict* copy = catalog.getDict()->copy(xref);
    copy->remove("OutputIntents");
    const Object stripped(copy);
    xref->setModifiedObject(&stripped, Ref{xref->getRootNum(), xref->getRootGen()});
}

}  // namespace

support::UniqueFd openDocumentFile(const std::string& path) {
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK));
    struct stat status {};
    if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.reset();
    return fd;
}

std::unique_ptr<poppler::document> loadPDFDocument(int descriptor) {
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(&ignorePopplerMessage, nullptr); });
    return std::unique_ptr<poppler::document>(poppler::document::load_from_file(descriptorPath(descriptor)));
}

std::unique_ptr<poppler::document> openPDFDocument(const std::string& path) {
    support::UniqueFd fd = openDocumentFile(path);
    if (!fd) return nullptr;
    return loadPDFDocument(fd.get());
}

std::string pageText(const poppler::page& page) {
    // The order of the content stream, one line per baseline: a label and
    // its value stay on one line however far apart they are set (German
    // invoices put the value against the right margin), without the column
    // padding of the physical layout, which also pulls a neighbouring
    // column onto the label's line. The reading order splits a label from
    // a value about 20 pt away. Chosen by measurement on the sample
    // invoices and on generated layouts (bench/text-layout/measure).
    auto bytes = page.text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    std::string text(bytes.begin(), bytes.end());
    // A page break of poppler's text output, not part of the page's text.
    if (!text.empty() && text.back() == '\f') text.pop_back();
    return text;
}

struct DocumentText::Reading {
    // Poppler's global settings live while any document of ours is open.
    GlobalParamsIniter globalParams{&ignorePopplerError};
    std::unique_ptr<PDFDoc> document;
    std::string pageOutput;
    // The mode of pageText: content-stream order, no physical layout.
    TextOutputDev device{&appendText, &pageOutput, /*physLayoutA=*/false, /*fixedPitchA=*/0,
                         /*rawOrderA=*/true, /*discardDiagA=*/false};
};

DocumentText::DocumentText(int descriptor) : reading_(std::make_unique<Reading>()) {
    reading_->document = std::make_unique<PDFDoc>(std::make_unique<GooString>(descriptorPath(descriptor)));
    if (!reading_->document->isOk() || !reading_->device.isOk()) {
        reading_.reset();
        return;
    }
    withoutOutputIntents(*reading_->document);
}

DocumentText::~DocumentText() = default;

bool DocumentText::isOpen() const { return reading_ != nullptr; }

std::string DocumentText::pageText(int index) {
    reading_->pageOutput.clear();
    // As poppler-cpp draws a page for its text: 72 dpi, unrotated, the
    // crop box, not for printing.
    reading_->document->displayPage(&reading_->device, index + 1, 72, 72, 0, /*useMediaBox=*/false,
                                    /*crop=*/true, /*printing=*/false);
    return finishedPageText(std::move(reading_->pageOutput));
}

}  // namespace document_workflow::detail
