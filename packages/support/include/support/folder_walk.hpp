#pragma once
// The one walk down the tree below a folder, for everything that lists the
// user's folders (the document scan, the inbox inventory, the observer's
// watches). It lists a folder, decides what each entry is, and enters the
// folders its visitor asks for, depth first: a folder's names in byte
// order, each entered folder's entries before the next name. Folders are
// opened relative to the folder that lists them and never through a link,
// so a link swapped in cannot lead the walk elsewhere. Its opens and lstats
// are the system-call table's. It keeps no recursion: a deep tree costs heap
// and one descriptor per level being listed, never stack.
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "support/unique_fd.hpp"

namespace support {

// What an entry is to a walk, decided in this order.
enum class WalkEntryKind {
    hidden,           // the name begins with ".": not examined, never entered
    undecodableName,  // the name is no UTF-8, so no stored record can name
                      // the entry: not examined, never entered
    unreadable,       // lstat failed; WalkEntry::error holds its errno
    symbolicLink,     // never followed
    folder,           // entered when the visitor asks for it
    packageFolder,    // its extension marks a package, whose contents are not
                      // the user's documents: never entered
    pdfFile,          // a regular file with a PDF name (isPDFFileName)
    otherFile,        // any other regular file
    special,          // FIFO, socket or device
};

// Which entries a walk reports.
enum class WalkScope {
    // Where documents are looked for: every entry, with the kinds above.
    documents,
    // Every folder reached without a link, whatever its name: only folders
    // (`folder`, or `unreadable` when lstat failed) are reported, and the
    // names are not judged. Entries the listing marks as no folder are not
    // examined.
    everyFolder,
};

struct WalkEntry {
    int folder = -1;        // the listing folder, open, for calls relative to it
    std::string_view name;  // valid during the visit
    std::string path;       // the listing folder's path joined with the name
    WalkEntryKind kind = WalkEntryKind::unreadable;
    struct stat status {};  // lstat of the entry; zero where not examined
    int error = 0;          // errno of an unreadable entry
};

class FolderVisitor {
public:
    virtual ~FolderVisitor() = default;
    // One entry of a listed folder. For a folder, true enters it at once;
    // for every other kind the answer is not used.
    virtual bool visit(const WalkEntry& entry) = 0;
    // A folder the walk could not list whole (errno): it could not be
    // opened, or reading its entries failed; the entries read before that
    // are visited after this call.
    virtual void listingFailed(const std::string& path, int error) = 0;
    // Asked before each entry: true ends the walk there (a visitor that
    // has seen enough of a large tree).
    virtual bool finished() const { return false; }
};

// Whether an entry reported as undecodableName is one a search for
// documents would have looked at: a PDF name, or a folder that is no package
// (lstat through its listing folder, by the system-call table). An entry
// that cannot be examined counts: what it is cannot be ruled out.
bool mayHoldDocuments(const WalkEntry& entry);

// Walks below `folder`, open on the folder at `path`; the walk closes it.
// Throws what the visitor throws.
void walkFolder(UniqueFd folder, const std::string& path, WalkScope scope, FolderVisitor& visitor);

}  // namespace support
