#include "coordinator/scanning/inbox_inventory.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace vaderuzuze {

int InventoryFileSystem::openFolder(int parent, const char* name, const std::string&) const {
    return support::openatCloexec(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

int InventoryFileSystem::statEntry(int folder, const char* name, const std::string&,
                                   struct stat& status) const {
    int result;
    do {
        result = ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool InventoryFileSystem::isDataless(const std::string&, const struct stat& status) const {
    return vaderuzuze::isDataless(status);
}

const InventoryFileSystem& InventoryFileSystem::standard() {
    static const InventoryFileSystem fileSystem;
    return fileSystem;
}

namespace {

ObservedPDF observed(const std::string& path, const struct stat& status) {
    return ObservedPDF{support::FileURL::fromPath(path, false), support::fileStampText(status),
                       support::Date::fromUnixTime(static_cast<double>(status.st_mtim.tv_sec))};
}

bool isPDFName(const std::string& name) {
    return support::lowercased(support::pathExtension(name)) == "pdf";
}

// The description of a file error as the user reads it, naming the entry:
// "The file “Belege” couldn’t be opened because ...".
std::string noteForFolderError(int errnoValue, const std::string& name) {
    std::string description = support::cocoaReadError(errnoValue).description();
    const std::string lead = "The file ";
    if (description.compare(0, lead.size(), lead) == 0)
        description.insert(lead.size(), "\u201C" + name + "\u201D ");
    return description;
}

class FolderWalk {
public:
    FolderWalk(const InventoryFileSystem& fileSystem, std::vector<std::string> exclusions)
        : fileSystem_(fileSystem), exclusions_(std::move(exclusions)) {}

    // Reads one folder and handles its entries, descending depth first.
    void walk(int folderFd, const std::string& path) {
        DIR* stream = ::fdopendir(folderFd);
        if (stream == nullptr) {
            int error = errno;
            ::close(folderFd);
            enumerationError(error, support::lastPathComponent(path));
            return;
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (entry == nullptr) {
                if (errno != 0) enumerationError(errno, support::lastPathComponent(path));
                break;
            }
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.push_back(std::move(name));
        }
        // Byte order keeps notes and the walk the same from run to run.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) handleEntry(::dirfd(stream), path, name);
        ::closedir(stream);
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
    void handleEntry(int folderFd, const std::string& folderPath, const std::string& name) {
        if (support::isHiddenName(name)) return;
        // Names that are no UTF-8 cannot be stored as file URLs of records;
        // such entries are passed over like any other non-document.
        if (!support::isValidUTF8(name)) return;
        std::string path = support::appendingPathComponent(folderPath, name);
        if (isExcluded(path)) return;

        struct stat status {};
        if (fileSystem_.statEntry(folderFd, name.c_str(), path, status) != 0) {
            result_.complete = false;
            return;
        }
        if (fileSystem_.isDataless(path, status)) {
            addNote("Nicht lokal verf\u00FCgbar: " + name);
            return;
        }
        if (S_ISLNK(status.st_mode)) return;
        if (S_ISREG(status.st_mode)) {
            if (isPDFName(name)) result_.files.push_back(observed(path, status));
            return;
        }
        if (!S_ISDIR(status.st_mode) || support::isPackageDirectoryName(name)) return;
        // A bind mount can show a folder inside itself.
        if (!visited_.emplace(status.st_dev, status.st_ino).second) return;
        int subfolder = fileSystem_.openFolder(folderFd, name.c_str(), path);
        if (subfolder < 0) {
            enumerationError(errno, name);
            return;
        }
        walk(subfolder, path);
    }

    bool isExcluded(const std::string& path) const {
        return std::any_of(exclusions_.begin(), exclusions_.end(), [&](const std::string& excluded) {
            return support::hasComponentPrefix(excluded, path);
        });
    }

    void enumerationError(int errnoValue, const std::string& name) {
        result_.complete = false;
        addNote(noteForFolderError(errnoValue, name));
    }

    void addNote(std::string note) {
        if (result_.notes.size() < InboxInventoryResult::kMaximumNotes)
            result_.notes.push_back(std::move(note));
    }

    const InventoryFileSystem& fileSystem_;
    std::vector<std::string> exclusions_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    InboxInventoryResult result_;
};

InboxInventoryResult scanFolder(const support::FileURL& folder,
                                const std::vector<support::FileURL>& exclusions,
                                const InventoryFileSystem& fileSystem) {
    std::string path = support::standardizedPath(folder.path());
    if (support::resolvingSymlinks(path) != path)
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    struct stat status {};
    if (fileSystem.statEntry(AT_FDCWD, path.c_str(), path, status) != 0 ||
        !S_ISDIR(status.st_mode) || fileSystem.isDataless(path, status))
        throw support::cocoaError(support::CocoaCode::fileReadNoSuchFile);

    std::vector<std::string> excludedPaths;
    excludedPaths.reserve(exclusions.size());
    for (const auto& excluded : exclusions)
        excludedPaths.push_back(support::standardizedPath(excluded.path()));

    int folderFd = fileSystem.openFolder(AT_FDCWD, path.c_str(), path);
    if (folderFd < 0) throw support::cocoaError(support::CocoaCode::fileReadNoPermission, errno);
    FolderWalk walk(fileSystem, std::move(excludedPaths));
    walk.rememberFolder(status);
    walk.walk(folderFd, path);
    return walk.takeResult();
}

}  // namespace

InboxInventoryResult InboxInventory::scan(const support::FileURL& folder,
                                          const std::vector<support::FileURL>& exclusions,
                                          const InventoryFileSystem& fileSystem) {
    return withoutMaterializing([&] { return scanFolder(folder, exclusions, fileSystem); });
}

ObservedPDF InboxInventory::current(const support::FileURL& file,
                                    const InventoryFileSystem& fileSystem) {
    std::string path = support::standardizedPath(file.path());
    if (support::resolvingSymlinks(path) != path)
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    struct stat status {};
    if (fileSystem.statEntry(AT_FDCWD, path.c_str(), path, status) != 0 ||
        !S_ISREG(status.st_mode) || fileSystem.isDataless(path, status))
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    return observed(path, status);
}

}  // namespace vaderuzuze
