// The operations that change entries or make them durable.
#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "posix_failure.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {

using support::FileURL;

void renameExclusive(const FileURL& from, const FileURL& to) {
    if (int error = support::renameExclusiveDurably(from.path(), to.path())) throw posixFailure(error);
}

void renameMovedDocument(const FileURL& from, const FileURL& to) {
    const int error = support::renameExclusiveDurably(from.path(), to.path());
    if (error == EXDEV) throw FilingError::crossVolumeMove(from, to);
    if (error) throw posixFailure(error);
}

void unlinkVerifiedRegularFile(const FileURL& url, const std::string& expectedIdentity,
                               const std::string& expectedFingerprint) {
    const FileURL folder = url.deletingLastPathComponent();
    validateNoSymlinkAncestors(folder);
    if (DocumentHash::hash(url) != expectedFingerprint) throw FilingError::outputNotOwned(url);
    if (fileIdentity(url) != expectedIdentity) throw FilingError::outputNotOwned(url);

    support::UniqueFd folderFd(support::openCloexec(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    if (!folderFd) throw lastPosixFailure();
    // The entry is looked at again through the folder descriptor right
    // before it goes, so a swap after the proof is caught.
    const std::string name = url.lastPathComponent();
    struct stat status {};
    if (::fstatat(folderFd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw lastPosixFailure();
    if (!S_ISREG(status.st_mode) || support::fileIdentityText(status) != expectedIdentity)
        throw FilingError::outputNotOwned(url);
    if (int error = support::removeEntryDurably(folderFd.get(), name.c_str())) throw posixFailure(error);
}

}  // namespace document_filing
