#include "pdf_document.hpp"

#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

#include <poppler-global.h>

#include "support/unique_fd.hpp"

namespace document_workflow::detail {
namespace {

void ignorePopplerMessage(const std::string&, void*) {}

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
    // Poppler opens this very file through the descriptor's /proc name,
    // never through a path that could name another file by now.
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, descriptor).ptr;
    std::string descriptorPath = "/proc/self/fd/" + std::string(digits, end);
    return std::unique_ptr<poppler::document>(poppler::document::load_from_file(descriptorPath));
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

}  // namespace document_workflow::detail
