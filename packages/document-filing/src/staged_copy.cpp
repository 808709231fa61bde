#include "staged_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document_filing/filing_error.hpp"
#include "posix_failure.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {

std::string copyToNewStagedFile(const support::FileURL& source, const support::FileURL& staged) {
    try {
        support::copyItemExclusive(source.path(), staged.path(), {.syncFile = true});
    } catch (const support::Error& error) {
        if (support::isCocoa(error, support::CocoaCode::fileWriteFileExists))
            throw FilingError::destinationAlreadyExists(staged);
        throw;
    }
    auto status = support::lstatPath(staged.path());
    if (!status) throw lastPosixFailure();
    return support::fileIdentityText(*status);
}

void removeStagedFileIfUnchanged(const support::FileURL& staged, const std::string& identity) noexcept {
    support::UniqueFd folder(support::openCloexec(staged.deletingLastPathComponent().path().c_str(),
                                                  O_RDONLY | O_DIRECTORY));
    if (folder) removeIfStillNamed(folder.get(), staged.lastPathComponent(), identity);
}

void removeIfStillNamed(int folder, const std::string& name, const std::string& identity) noexcept {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(status.st_mode) || support::fileIdentityText(status) != identity) return;
    ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace document_filing
