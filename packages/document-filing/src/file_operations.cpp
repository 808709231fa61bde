// The operations that change entries or make them durable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "posix_failure.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_identity.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {

using support::FileURL;

namespace {
int systemUnlinkat(int folder, const char* name, int flags) { return ::unlinkat(folder, name, flags); }
std::atomic<UnlinkatSyscall> unlinkatSyscall{&systemUnlinkat};
}  // namespace

void setUnlinkatSyscallForTesting(UnlinkatSyscall syscall) {
    unlinkatSyscall.store(syscall != nullptr ? syscall : &systemUnlinkat);
}

void renameExclusive(const FileURL& from, const FileURL& to) {
    if (int error = support::renameExclusive(from.path(), to.path())) throw posixFailure(error);
}

void fsyncDirectory(const FileURL& folder) {
    support::UniqueFd fd(support::openCloexec(folder.path().c_str(), O_RDONLY));
    if (!fd) throw lastPosixFailure();
    ::fsync(fd.get());
}

void fsyncFile(const FileURL& url) {
    // O_NONBLOCK: an entry swapped for a FIFO must not stall the open.
    support::UniqueFd fd(support::openCloexec(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) throw lastPosixFailure();
    if (::fsync(fd.get()) != 0) throw lastPosixFailure();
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
    if (unlinkatSyscall.load()(folderFd.get(), name.c_str(), 0) != 0) throw lastPosixFailure();
    ::fsync(folderFd.get());
}

}  // namespace document_filing
