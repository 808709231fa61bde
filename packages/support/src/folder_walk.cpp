/*
 * Walks a folder tree depth first over open descriptors and reports the entries in scope to a
 * visitor, which decides whether a folder is entered and when to stop. The loop in run() takes the
 * next name of the top frame, classifies it relative to that frame's descriptor and pushes a new
 * frame if the folder is to be entered. A folder that cannot be opened or listed is reported to
 * the visitor, and the walk goes on with the rest.
 */
#include "support/folder_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

#include "support/paths.hpp"
#include "support/system_calls.hpp"
#include "support/unicode.hpp"

namespace support {
namespace {

// closedir also closes the descriptor under the stream, so a folder stays open just as long as its
// frame exists.
struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

struct ListedName {
    std::string name;
    unsigned char type;  // d_type; DT_UNKNOWN where the file system does not tell
};

// Expects a status taken without following links; otherwise a link would pass for its target.
WalkEntryKind kindOfExamined(const struct stat& status, std::string_view name) {
    if (S_ISLNK(status.st_mode)) return WalkEntryKind::symbolicLink;
    if (S_ISDIR(status.st_mode))
        return isPackageDirectoryName(name) ? WalkEntryKind::packageFolder : WalkEntryKind::folder;
    if (S_ISREG(status.st_mode)) return isPDFFileName(name) ? WalkEntryKind::pdfFile : WalkEntryKind::otherFile;
    return WalkEntryKind::special;
}

// Depth first without recursion: one frame per folder being listed, so
// that the depth of a tree costs heap and descriptors, never the stack of
// the (worker) thread that walks it.
class Walk {
public:
    Walk(WalkScope scope, FolderVisitor& visitor) : scope_(scope), visitor_(visitor) {}

    void run(UniqueFd fd, const std::string& path) {
        push(std::move(fd), path);
        while (!frames_.empty() && !visitor_.finished()) {
            Frame& frame = frames_.back();
            if (frame.next == frame.names.size()) {
                frames_.pop_back();
                continue;
            }
            // The index moves on before the visit, so that this folder continues with the
            // following name once a child's frame is done.
            const ListedName& listed = frame.names[frame.next++];
            visitEntry(::dirfd(frame.directory.get()), frame.path, listed);
        }
    }

private:
    struct Frame {
        Directory directory;
        std::string path;
        std::vector<ListedName> names;
        std::size_t next = 0;
    };

    void push(UniqueFd fd, const std::string& path) {
        // fdopendir takes the descriptor over only on success, so `fd` keeps owning it until the
        // check has passed.
        Directory directory(::fdopendir(fd.get()));
        if (!directory) {
            visitor_.listingFailed(path, errno);
            return;
        }
        fd.release();  // closedir closes it now
        std::vector<ListedName> names = readNames(directory.get(), path);
        frames_.push_back(Frame{std::move(directory), path, std::move(names), 0});
    }

    // The whole listing before any entry is visited, so that a folder's
    // entries come in the same order on every walk.
    std::vector<ListedName> readNames(DIR* directory, const std::string& path) {
        std::vector<ListedName> names;
        for (;;) {
            // readdir returns null both at the end and on an error, and only an errno cleared
            // beforehand tells them apart. After an error, the names read so far are still
            // visited.
            errno = 0;
            const dirent* entry = ::readdir(directory);
            if (entry == nullptr) {
                if (errno != 0) visitor_.listingFailed(path, errno);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.push_back({std::string(name), entry->d_type});
        }
        std::sort(names.begin(), names.end(),
                  [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
        return names;
    }

    // May push the entry's folder; `listed` stays valid only until then.
    void visitEntry(int folder, const std::string& folderPath, const ListedName& listed) {
        WalkEntry entry;
        entry.folder = folder;
        entry.name = listed.name;
        if (!classify(entry, listed)) return;
        entry.path = appendingPathComponent(folderPath, listed.name);
        // A package folder is reported but not entered, whatever the visitor answers, as its kind
        // differs from a plain folder's.
        if (!visitor_.visit(entry) || entry.kind != WalkEntryKind::folder) return;
        // Opened relative to the parent's descriptor, so renaming a folder further up does not
        // lead astray. If a link or file has replaced the folder since it was examined, the flags
        // make the open fail.
        UniqueFd child(openatCloexec(folder, listed.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!child) {
            visitor_.listingFailed(entry.path, errno);
            return;
        }
        push(std::move(child), entry.path);
    }

    // Sets the entry's kind; false for an entry the scope does not report.
    bool classify(WalkEntry& entry, const ListedName& listed) const {
        if (scope_ == WalkScope::documents) {
            // Hidden and undecodable names are settled by name alone, before a status is read, so
            // the visitor must not rely on entry.status for them.
            if (isHiddenName(entry.name)) {
                entry.kind = WalkEntryKind::hidden;
                return true;
            }
            if (!isValidUTF8(entry.name)) {
                entry.kind = WalkEntryKind::undecodableName;
                return true;
            }
        } else if (listed.type != DT_DIR && listed.type != DT_UNKNOWN) {
            // The listed type saves a status call for what is surely no folder. DT_UNKNOWN has to
            // go on, or folders would be missed where the file system does not tell.
            return false;
        }
        if (systemCalls().statAt(entry.folder, listed.name.c_str(), entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Reported in both scopes rather than skipped, with the errno kept and the status
            // zeroed.
            entry.error = errno;
            entry.status = {};
            entry.kind = WalkEntryKind::unreadable;
            return true;
        }
        if (scope_ == WalkScope::everyFolder) {
            // Package folders get this kind too, so this scope enters them like the others.
            entry.kind = WalkEntryKind::folder;
            return S_ISDIR(entry.status.st_mode);
        }
        entry.kind = kindOfExamined(entry.status, entry.name);
        return true;
    }

    WalkScope scope_;
    FolderVisitor& visitor_;
    std::vector<Frame> frames_;
};

}  // namespace

// Leans towards true: a PDF name is enough, and so is a status that cannot be read. Otherwise only
// a plain folder counts, not a package or a link. entry.folder must still be open, as the status
// is read anew through it.
bool mayHoldDocuments(const WalkEntry& entry) {
    if (isPDFFileName(entry.name)) return true;
    struct stat status {};
    const std::string name(entry.name);
    if (systemCalls().statAt(entry.folder, name.c_str(), status, AT_SYMLINK_NOFOLLOW) != 0) return true;
    return kindOfExamined(status, entry.name) == WalkEntryKind::folder;
}

// Takes over the descriptor and reads the tree through it; `path` only builds the paths reported
// to the visitor, so it should name the same folder.
void walkFolder(UniqueFd folder, const std::string& path, WalkScope scope, FolderVisitor& visitor) {
    Walk(scope, visitor).run(std::move(folder), path);
}

}  // namespace support
