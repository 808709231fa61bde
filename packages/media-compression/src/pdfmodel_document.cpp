#include "media_compression/pdfmodel/pdf_document.hpp"

#include <charconv>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <qpdf/QPDF.hh>

#include "support/unique_fd.hpp"

namespace media_compression::pdfmodel {
namespace {

constexpr int kMaximumPageTreeDepth = 64;

void ignorePopplerMessage(const std::string&, void*) {}

// Both libraries read the file through the descriptor's /proc name, never
// through a path that could name another file by now.
std::string descriptorPath(int descriptor) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, descriptor).ptr;
    return "/proc/self/fd/" + std::string(digits, end);
}

support::UniqueFd openRegularFile(const std::string& path) {
    // Non-blocking, so that a FIFO at the path cannot stall the open.
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK));
    struct stat status {};
    if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.reset();
    return fd;
}

void silencePoppler() {
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(&ignorePopplerMessage, nullptr); });
}

bool isLeaf(const PdfObj& node) {
    if (const auto kind = node.get("Type"); kind && kind->name() == "Page") return true;
    return !node.has("Kids");
}

bool walk(const PdfObj& node, int depth, std::set<std::uintptr_t>& entered, std::vector<PdfObj>& pages) {
    if (!node.is(PdfType::dictionary)) return false;
    if (isLeaf(node)) {
        pages.push_back(node);
        return true;
    }
    if (depth >= kMaximumPageTreeDepth) return false;
    const auto identity = objectIdentity(node);
    if (!identity) return false;
    // An inner node met again (a loop, or one subtree listed twice) is not
    // walked again.
    if (!entered.insert(*identity).second) return true;
    const auto kids = node.get("Kids");
    const auto count = kids ? kids->arraySize() : std::nullopt;
    if (!count) return false;
    for (std::size_t index = 0; index < *count; ++index) {
        const auto kid = kids->at(index);
        if (!kid || !walk(*kid, depth + 1, entered, pages)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<PdfObj>> walkPages(const PdfObj& catalog) {
    const auto root = catalog.get("Pages");
    if (!root) return std::nullopt;
    std::set<std::uintptr_t> entered;
    std::vector<PdfObj> pages;
    if (!walk(*root, 0, entered, pages)) return std::nullopt;
    return pages;
}

Document::Document() = default;
Document::~Document() = default;

std::unique_ptr<Document> Document::open(const std::string& path) { return openFile(path, true); }

std::unique_ptr<Document> Document::openObjects(const std::string& path) { return openFile(path, false); }

std::unique_ptr<Document> Document::openFile(const std::string& path, bool withPoppler) {
    support::UniqueFd fd = openRegularFile(path);
    if (!fd) return nullptr;
    std::unique_ptr<Document> document(new Document());
    if (!document->load(descriptorPath(fd.get()), fd.get(), nullptr, withPoppler)) return nullptr;
    return document;
}

std::unique_ptr<Document> Document::openBytes(std::string bytes) {
    std::unique_ptr<Document> document(new Document());
    document->bytes_ = std::move(bytes);
    if (!document->load("memory", -1, &document->bytes_, true)) return nullptr;
    return document;
}

bool Document::load(const std::string& qpdfName, int descriptor, const std::string* bytes, bool withPoppler) {
    try {
        qpdf_ = std::make_unique<QPDF>();
        qpdf_->setSuppressWarnings(true);
        qpdf_->setAttemptRecovery(true);
        if (bytes)
            qpdf_->processMemoryFile(qpdfName.c_str(), bytes->data(), bytes->size());
        else
            qpdf_->processFile(qpdfName.c_str());
    } catch (const std::exception&) {
        return false;
    }
    if (withPoppler) {
        silencePoppler();
        if (bytes) {
            if (bytes->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
            poppler_.reset(poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
        } else {
            poppler_.reset(poppler::document::load_from_file(descriptorPath(descriptor)));
        }
        if (!poppler_) return false;
    }
    auto pages = walkPages(catalog());
    if (!pages) return false;
    if (poppler_ && (poppler_->pages() < 0 || static_cast<std::size_t>(poppler_->pages()) != pages->size()))
        return false;
    pages_ = std::move(*pages);
    return true;
}

poppler::document& Document::poppler() const {
    if (!poppler_) throw std::logic_error("document opened without poppler");
    return *poppler_;
}

PdfObj Document::trailer() const {
    try {
        return PdfObj(qpdf_->getTrailer());
    } catch (const std::exception&) {
        return PdfObj(QPDFObjectHandle::newDictionary());
    }
}

PdfObj Document::catalog() const {
    const auto root = trailer().get("Root");
    if (!root || !root->is(PdfType::dictionary)) return PdfObj(QPDFObjectHandle::newDictionary());
    return *root;
}

std::size_t Document::objectCount() const {
    try {
        return qpdf_->getObjectCount();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace media_compression::pdfmodel
