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
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"
#include "watched_removal.hpp"

namespace document_filing {

using support::FileURL;

void renameExclusive(const FileURL& from, const FileURL& to) {
    // The helper hands back an error number as its return value, so zero is success and any other
    // value is thrown as it stands.
    if (int error = support::renameExclusiveDurably(from.path(), to.path())) throw posixFailure(error);
}

void renameMovedDocument(const FileURL& from, const FileURL& to) {
    const int error = support::renameExclusiveDurably(from.path(), to.path());
    // EXDEV, the system's answer to a rename across file systems, is picked out before the general
    // check, which would report it as a plain POSIX failure without the two paths.
    if (error == EXDEV) throw FilingError::crossVolumeMove(from, to);
    if (error) throw posixFailure(error);
}

void unlinkVerifiedRegularFile(const FileURL& url, const std::string& expectedIdentity,
                               const std::string& expectedFingerprint) {
    unlinkWatchedRegularFile(
        url, [&expectedIdentity](const std::string& identity) { return identity == expectedIdentity; },
        expectedFingerprint, nullptr);
}

// Checks run in a fixed order: identity, digest, the watch, then one more look at the name. A
// throw from any of them comes before the removal call, so this function has removed nothing by
// then.
void unlinkWatchedRegularFile(const FileURL& url, const IdentityTest& isExpected,
                              const std::string& expectedFingerprint, RemovalWatch* watch) {
    const FileURL folder = url.deletingLastPathComponent();
    validateNoSymlinkAncestors(folder);
    // Later calls name the file relative to this descriptor, so a folder renamed or replaced at
    // its path meanwhile cannot divert them.
    support::UniqueFd folderFd(support::openCloexec(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    if (!folderFd) throw lastPosixFailure();
    const std::string name = url.lastPathComponent();
    // The bytes proven are those of the very file whose name goes: read
    // through one descriptor, and its entry compared with that descriptor
    // right before the unlink.
    support::UniqueFd file(
        support::openatCloexec(folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!file) {
        // With O_NOFOLLOW a symbolic link at the name fails with ELOOP, which is answered as a
        // foreign entry, not a system failure.
        if (errno == ELOOP) throw FilingError::outputNotOwned(url);
        throw lastPosixFailure();
    }
    struct stat held {};
    if (::fstat(file.get(), &held) != 0) throw lastPosixFailure();
    if (!S_ISREG(held.st_mode) || !isExpected(support::fileIdentityText(held))) throw FilingError::outputNotOwned(url);
    if (support::sha256OfDescriptor(file.get()).hex != expectedFingerprint) throw FilingError::outputNotOwned(url);

    const HeldFile heldFile{file.get(), url, expectedFingerprint};
    if (watch) watch->beforeUnlink(heldFile);
    struct stat named {};
    if (::fstatat(folderFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) throw lastPosixFailure();
    // Inode numbers are unique only within one file system, hence both fields. If inode 41 was
    // hashed and the name now leads to 57, the newcomer stays.
    if (!S_ISREG(named.st_mode) || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        throw FilingError::outputNotOwned(url);
    const int error = support::removeEntryDurably(folderFd.get(), name.c_str());
    // Where only the folder's sync failed the name is gone all the same,
    // and the look after it is owed.
    const bool stillNamed = ::fstatat(folderFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                            named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    // Also runs where another file has taken the name since. If it throws, that exception leaves
    // instead of the removal's error below.
    if (watch && !stillNamed) watch->afterUnlink(heldFile);
    if (error) throw posixFailure(error);
}

}  // namespace document_filing
