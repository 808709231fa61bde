#include "document_workflow/document_scan.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "pdf_document.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace document_workflow::DocumentScan {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

Directory openDirectory(int fd) {
    DIR* directory = ::fdopendir(fd);
    if (directory == nullptr) ::close(fd);
    return Directory(directory);
}

bool isPDFName(std::string_view name) {
    std::string extension = support::pathExtension(name);
    return extension.size() == 3 && support::lowercased(extension) == "pdf";
}

class FolderScan {
public:
    explicit FolderScan(std::stop_token stop) : stop_(std::move(stop)) {}

    // Walks below an open folder, depth first, in the order the folder
    // lists its entries. Descriptors are opened relative to their parent and
    // never through a link, so a link swapped in cannot lead elsewhere.
    void walk(Directory directory, const std::string& path) {
        int directoryFd = ::dirfd(directory.get());
        while (dirent* entry = ::readdir(directory.get())) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Hidden entries are skipped with all they hold. Names that are
            // no UTF-8 cannot become a file URL record, so they are left out
            // like anything else that is not a document.
            if (support::isHiddenName(name) || !support::isValidUTF8(name)) continue;
            if (stop_.stop_requested()) throw support::CancellationError();
            std::string entryPath = support::appendingPathComponent(path, name);
            if (isPDFName(name)) consider(directoryFd, entry->d_name, entryPath);
            if (isDirectory(directoryFd, *entry) && !support::isPackageDirectoryName(name)) {
                // A folder that cannot be opened is passed over silently.
                int child = support::openatCloexec(directoryFd, entry->d_name,
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (child < 0) continue;
                if (Directory subdirectory = openDirectory(child)) walk(std::move(subdirectory), entryPath);
            }
        }
    }

    ScanResult finish() {
        std::stable_sort(result_.documents.begin(), result_.documents.end(),
                         [](const DocumentRecord& a, const DocumentRecord& b) { return a.id.path() < b.id.path(); });
        return std::move(result_);
    }

private:
    static bool isDirectory(int directoryFd, const dirent& entry) {
        if (entry.d_type == DT_DIR) return true;
        if (entry.d_type != DT_UNKNOWN) return false;
        struct stat status {};
        return ::fstatat(directoryFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(status.st_mode);
    }

    void consider(int directoryFd, const char* name, const std::string& path) {
        struct stat status {};
        if (::fstatat(directoryFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ++result_.skipped;
            return;
        }
        if (!S_ISREG(status.st_mode)) return;  // links and folders are not counted
        DocumentRecord record;
        record.id = support::FileURL::fromPath(path);
        try {
            record.digest = hash(record.id, stop_);
        } catch (const support::CancellationError&) {
            throw;
        } catch (const support::Error&) {
            ++result_.skipped;
            return;
        }
        auto document = detail::openPDFDocument(path);
        if (!document || document->is_locked()) {
            ++result_.skipped;
            return;
        }
        record.bytes = static_cast<std::int64_t>(status.st_size);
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
    int fd = support::openCloexec(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    Directory directory = openDirectory(fd);
    if (!directory) throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    FolderScan scan(std::move(stop));
    scan.walk(std::move(directory), path);
    return scan.finish();
}

}  // namespace document_workflow::DocumentScan
