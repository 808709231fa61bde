/*
 * Opens a PDF with qpdf and collects its page leaves before a Document is handed out. Control runs
 * from the regular-file check into load, which parses the file, walks the page tree from the
 * catalog and last calls the optional attach step, so that step can already rely on pages_. A file
 * that cannot be opened, parsed or walked gives a null pointer.
 */
#include "media_compression/pdfmodel/pdf_document.hpp"

#include <charconv>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

#include <qpdf/QPDF.hh>

#include "support/unique_fd.hpp"

namespace media_compression::pdfmodel {
namespace {

// The root counts as depth 0. An inner node at depth 64 fails the walk, but a leaf there is still
// accepted because the leaf test comes first.
constexpr int kMaximumPageTreeDepth = 64;

// Both libraries read the file through the descriptor's /proc name, never
// through a path that could name another file by now.
std::string descriptorPath(int descriptor) {
    // Sixteen characters hold any 32-bit int with its sign. to_chars writes no terminator, so the
    // string is built from the range: descriptor 7 gives "/proc/self/fd/7".
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, descriptor).ptr;
    return "/proc/self/fd/" + std::string(digits, end);
}

support::UniqueFd openRegularFile(const std::string& path) {
    // Non-blocking, so that a FIFO at the path cannot stall the open.
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK));
    struct stat status {};
    // Checking the open descriptor, not the path, ties the answer to the very file that is read
    // later.
    if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.reset();
    return fd;
}

bool isLeaf(const PdfObj& node) {
    if (const auto kind = node.get("Type"); kind && kind->name() == "Page") return true;
    return !node.has("Kids");
}

bool walk(const PdfObj& node, int depth, std::set<std::uintptr_t>& entered, std::vector<PdfObj>& pages) {
    if (!node.is(PdfType::dictionary)) return false;
    if (isLeaf(node)) {
        // Leaves never enter the set, so a page listed twice in Kids is counted twice.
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
        // One unreadable kid fails the whole walk, and walkPages then drops the pages gathered so
        // far.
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

std::unique_ptr<Document> Document::openObjects(const std::string& path) { return openFile(path, nullptr); }

std::unique_ptr<Document> Document::openFile(const std::string& path, PopplerAttach attach) {
    support::UniqueFd fd = openRegularFile(path);
    if (!fd) return nullptr;
    std::unique_ptr<Document> document(new Document());
    // The descriptor must stay open until load returns, since its /proc name only resolves while
    // it is open.
    if (!document->load(descriptorPath(fd.get()), nullptr, attach)) return nullptr;
    return document;
}

bool Document::load(const std::string& qpdfName, const std::string* bytes, PopplerAttach attach) {
    try {
        qpdf_ = std::make_unique<QPDF>();
        qpdf_->setSuppressWarnings(true);
        qpdf_->setAttemptRecovery(true);
        // With bytes given, qpdfName is only a label; without them it is the file to open.
        if (bytes)
            qpdf_->processMemoryFile(qpdfName.c_str(), bytes->data(), bytes->size());
        else
            qpdf_->processFile(qpdfName.c_str());
    } catch (const std::exception&) {
        return false;
    }
    auto pages = walkPages(catalog());
    if (!pages) return false;
    pages_ = std::move(*pages);
    return attach == nullptr || attach(*this, qpdfName, bytes);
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
    // The empty dictionary has no Pages entry, so a missing Root makes walkPages return nullopt
    // and load fail.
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
