#include "document_workflow/reviewed_copy.hpp"

#include <cerrno>
#include <unistd.h>

#include "document_workflow/document_scan.hpp"
#include "support/error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_manager.hpp"
#include "support/uuid.hpp"

namespace document_workflow::ReviewedCopy {

void copyExclusively(const support::FileURL& from, const support::FileURL& to) {
    const std::string destination = to.path();
    const std::string folder = to.deletingLastPathComponent().path();
    // Fails early instead of copying a large file only to find the name
    // taken; the exclusive rename below still decides.
    if (support::entryExists(destination)) throw support::cocoaWriteError(EEXIST);
    const std::string temporary = folder + "/.vz-copy-" + support::UUID::random().text() + ".tmp";
    support::copyItemExclusive(from.path(), temporary, {.syncFile = true});
    // The folder is synced with the rename; when only that sync fails, the
    // copy stands under its name and the call still fails.
    int error = support::renameExclusiveDurably(temporary, destination);
    if (error == ENOTSUP) {
        // A file system without exclusive rename: the copy is created under
        // its final name instead, still exclusively, and removed on failure.
        ::unlink(temporary.c_str());
        support::copyItemExclusive(from.path(), destination, {.syncFile = true, .syncFolder = true});
    } else if (error != 0) {
        ::unlink(temporary.c_str());
        throw support::cocoaWriteError(error);
    }
}

void save(const support::FileURL& source, const std::string& sourceDigest,
          const support::FileURL& prepared, const std::string& preparedDigest,
          const support::FileURL& destination, const Copier& copy) {
    if (DocumentScan::hash(source) != sourceDigest)
        throw support::cocoaError(support::CocoaCode::fileReadUnknown);
    if (DocumentScan::hash(prepared) != preparedDigest)
        throw support::cocoaError(support::CocoaCode::fileReadUnknown);
    copy(prepared, destination);
    // A copy that does not match stays where it is: the caller reports it
    // and the user decides.
    if (DocumentScan::hash(destination) != preparedDigest)
        throw support::cocoaError(support::CocoaCode::fileWriteUnknown);
}

}  // namespace document_workflow::ReviewedCopy
