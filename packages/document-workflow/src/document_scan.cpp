#include "document_workflow/document_scan.hpp"

#include <algorithm>
#include <fcntl.h>

#include "pdf_document.hpp"
#include "support/error.hpp"
#include "support/folder_walk.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

namespace document_workflow::DocumentScan {
namespace {

using support::WalkEntry;
using support::WalkEntryKind;

class FolderScan : public support::FolderVisitor {
public:
    explicit FolderScan(std::stop_token stop) : stop_(std::move(stop)) {}

    bool visit(const WalkEntry& entry) override {
        // Hidden entries are skipped with all they hold.
        if (entry.kind == WalkEntryKind::hidden) return false;
        if (stop_.stop_requested()) throw support::CancellationError();
        switch (entry.kind) {
        // A name that is no UTF-8 cannot become a file URL record: the entry
        // is left alone, but where it may be a document the caller learns
        // of it rather than never knowing the file exists.
        case WalkEntryKind::undecodableName:
            if (support::isPDFFileName(entry.name)) ++result_.skipped;
            if (support::mayHoldDocuments(entry)) addNote(support::undecodableNameError(entry.name).description());
            return false;
        case WalkEntryKind::pdfFile: consider(entry); return false;
        // A PDF candidate that cannot be examined counts as skipped; links,
        // folders and the like with a PDF name are not counted.
        case WalkEntryKind::unreadable:
            if (support::isPDFFileName(entry.name)) ++result_.skipped;
            return false;
        case WalkEntryKind::folder: return true;
        default: return false;
        }
    }

    // A folder that cannot be listed is passed over silently.
    void listingFailed(const std::string&, int) override {}

    ScanResult finish() {
        std::stable_sort(result_.documents.begin(), result_.documents.end(),
                         [](const DocumentRecord& a, const DocumentRecord& b) { return a.id.path() < b.id.path(); });
        return std::move(result_);
    }

private:
    void addNote(std::string note) {
        if (result_.notes.size() < ScanResult::kMaximumNotes) result_.notes.push_back(std::move(note));
    }

    void consider(const WalkEntry& entry) {
        DocumentRecord record;
        record.id = support::FileURL::fromPath(entry.path);
        try {
            record.digest = hash(record.id, stop_);
        } catch (const support::CancellationError&) {
            throw;
        } catch (const support::Error&) {
            ++result_.skipped;
            return;
        }
        auto document = detail::openPDFDocument(entry.path);
        if (!document || document->is_locked()) {
            ++result_.skipped;
            return;
        }
        record.bytes = static_cast<std::int64_t>(entry.status.st_size);
        auto keys = document->info_keys();
        if (std::find(keys.begin(), keys.end(), "Title") != keys.end()) {
            // poppler gives an empty text both for an empty title and for a
            // title that is not a string; only the latter may be read as
            // absent, so an empty title counts as none.
            auto title = document->info_key("Title").to_utf8();
            if (!title.empty()) record.title = std::string(title.begin(), title.end());
        }
        record.pages = document->pages();
        result_.documents.push_back(std::move(record));
    }

    std::stop_token stop_;
    ScanResult result_;
};

}  // namespace

std::string hash(const support::FileURL& url, std::stop_token stop) {
    return support::sha256OfFile(url.path(), std::move(stop)).hex;
}

ScanResult scan(const support::FileURL& folder, std::stop_token stop) {
    const std::string path = folder.path();
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd) throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    FolderScan scan(std::move(stop));
    support::walkFolder(std::move(fd), path, support::WalkScope::documents, scan);
    return scan.finish();
}

}  // namespace document_workflow::DocumentScan
