#include "coordinator/scanning/inbox_inventory.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fcntl.h>

#include "support/error.hpp"
#include "support/folder_error.hpp"
#include "support/file_identity.hpp"
#include "support/folder_walk.hpp"
#include "support/paths.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"

namespace vaderuzuze {
namespace {

using support::WalkEntry;
using support::WalkEntryKind;

ObservedPDF observed(const std::string& path, const struct stat& status) {
    return ObservedPDF{support::FileURL::fromPath(path, false), support::fileStampText(status),
                       support::Date::fromUnixTime(static_cast<double>(status.st_mtim.tv_sec)),
                       static_cast<std::int64_t>(status.st_size)};
}

// lstat of an absolute path: 0, or -1 with errno.
int statPath(const std::string& path, struct stat& status) {
    return support::systemCalls().statAt(AT_FDCWD, path.c_str(), status, AT_SYMLINK_NOFOLLOW);
}

// The description of a folder's error as the user reads it, naming it:
// "Der Ordner „Belege“ konnte nicht geöffnet werden, da ...".
std::string noteForFolderError(int errnoValue, const std::string& name) {
    return support::cocoaFolderReadError(errnoValue, name).description();
}

// A path that is not there, as opposed to one that cannot be examined.
int missingOrErrno(int errnoValue) { return errnoValue == ENOTDIR ? ENOENT : errnoValue; }

class FolderInventory : public support::FolderVisitor {
public:
    explicit FolderInventory(std::vector<std::string> exclusions) : exclusions_(std::move(exclusions)) {}

    bool visit(const WalkEntry& entry) override {
        if (entry.kind == WalkEntryKind::hidden) return false;
        if (isExcluded(entry.path)) return false;
        // A name that is no UTF-8 cannot be stored as the file URL of a
        // record, so the entry is left alone; where it may be a document the
        // inventory is incomplete and says so by name, rather than the user
        // never learning that the file exists.
        if (entry.kind == WalkEntryKind::undecodableName) {
            if (support::mayHoldDocuments(entry)) {
                result_.complete = false;
                addNote(support::undecodableNameError(entry.name).description());
            }
            return false;
        }
        if (entry.kind == WalkEntryKind::unreadable) {
            result_.complete = false;
            return false;
        }
        if (isDataless(entry.status)) {
            addNote("Nicht lokal verf\u00FCgbar: " + std::string(entry.name));
            return false;
        }
        if (entry.kind == WalkEntryKind::pdfFile) {
            result_.files.push_back(observed(entry.path, entry.status));
            return false;
        }
        if (entry.kind != WalkEntryKind::folder) return false;
        // A bind mount can show a folder inside itself.
        return visited_.emplace(entry.status.st_dev, entry.status.st_ino).second;
    }

    void listingFailed(const std::string& path, int error) override {
        result_.complete = false;
        addNote(noteForFolderError(error, support::lastPathComponent(path)));
    }

    InboxInventoryResult takeResult() {
        std::stable_sort(result_.files.begin(), result_.files.end(),
                         [](const ObservedPDF& a, const ObservedPDF& b) {
                             return a.url.path() < b.url.path();
                         });
        return std::move(result_);
    }

    void rememberFolder(const struct stat& status) { visited_.emplace(status.st_dev, status.st_ino); }

private:
    bool isExcluded(const std::string& path) const {
        return std::any_of(exclusions_.begin(), exclusions_.end(), [&](const std::string& excluded) {
            return support::hasComponentPrefix(excluded, path);
        });
    }

    void addNote(std::string note) {
        if (result_.notes.size() < InboxInventoryResult::kMaximumNotes)
            result_.notes.push_back(std::move(note));
    }

    std::vector<std::string> exclusions_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    InboxInventoryResult result_;
};

InboxInventoryResult scanFolder(const support::FileURL& folder,
                                const std::vector<support::FileURL>& exclusions) {
    std::string path = support::standardizedPath(folder.path());
    if (support::resolvingSymlinks(path) != path)
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    struct stat status {};
    const std::string name = support::lastPathComponent(path);
    if (statPath(path, status) != 0) throw support::cocoaFolderReadError(missingOrErrno(errno), name);
    if (!S_ISDIR(status.st_mode) || isDataless(status)) throw support::cocoaFolderReadError(ENOENT, name);

    std::vector<std::string> excludedPaths;
    excludedPaths.reserve(exclusions.size());
    for (const auto& excluded : exclusions)
        excludedPaths.push_back(support::standardizedPath(excluded.path()));

    support::UniqueFd folderFd(support::openCloexec(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folderFd) throw support::cocoaFolderReadError(missingOrErrno(errno), name);
    FolderInventory inventory(std::move(excludedPaths));
    inventory.rememberFolder(status);
    support::walkFolder(std::move(folderFd), path, support::WalkScope::documents, inventory);
    return inventory.takeResult();
}

}  // namespace

InboxInventoryResult InboxInventory::scan(const support::FileURL& folder,
                                          const std::vector<support::FileURL>& exclusions) {
    return withoutMaterializing([&] { return scanFolder(folder, exclusions); });
}

ObservedPDF InboxInventory::current(const support::FileURL& file) {
    std::string path = support::standardizedPath(file.path());
    if (support::resolvingSymlinks(path) != path)
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    struct stat status {};
    // Named by its cause: a file that is gone is not one without access.
    if (statPath(path, status) != 0)
        throw support::cocoaReadError(missingOrErrno(errno), support::lastPathComponent(path));
    if (!S_ISREG(status.st_mode) || isDataless(status))
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    return observed(path, status);
}

}  // namespace vaderuzuze
