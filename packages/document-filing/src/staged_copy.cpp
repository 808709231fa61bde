/*
 * Creates a staged file and returns its identity text, which the removal functions demand again
 * before they unlink the name. preparedCopyLost changes nothing: it judges from the step's record
 * and the names on disk whether the copy is gone.
 */
#include "staged_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_place.hpp"
#include "leftover_staging.hpp"
#include "posix_failure.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {

std::string copyToNewStagedFile(const support::FileURL& source, const support::FileURL& staged) {
    try {
        support::copyItemExclusive(source.path(), staged.path(), {.syncFile = true});
    } catch (const support::Error& error) {
        // Only a taken name becomes a filing error; other failures pass through unchanged, so
        // callers can tell the two apart.
        if (support::isCocoa(error, support::CocoaCode::fileWriteFileExists))
            throw FilingError::destinationAlreadyExists(staged);
        throw;
    }
    auto status = support::lstatPath(staged.path());
    // This reads errno, so no other call may come between it and the failed lstatPath.
    if (!status) throw lastPosixFailure();
    return support::fileIdentityText(*status);
}

void removeStagedFileIfUnchanged(const support::FileURL& staged, const std::string& identity) noexcept {
    support::UniqueFd folder(support::openCloexec(staged.deletingLastPathComponent().path().c_str(),
                                                  O_RDONLY | O_DIRECTORY));
    if (folder) removeIfStillNamed(folder.get(), staged.lastPathComponent(), identity);
}

void removeIfStillNamed(int folder, const std::string& name, const std::string& identity) noexcept {
    // The entry itself is examined, so a link put under the name fails the regular-file test
    // instead of answering with its target's identity.
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(status.st_mode) || support::fileIdentityText(status) != identity) return;
    ::unlinkat(folder, name.c_str(), 0);
}

bool preparedCopyLost(const FilingStep& step) {
    // A copy that was published once is never made again: its absence
    // is the user's doing.
    if (step.kind != FilingStepKind::copy || step.state != FilingStepState::prepared || !step.preparedURL ||
        step.publishedFileIdentity || step.undoQuarantineURL)
        return false;
    try {
        // A name missing from a folder that is away (unmounted, renamed)
        // proves nothing: the step keeps naming its staged copy there.
        requireFolderFiledInto(step);
        // An empty staged name is not enough: a rename whose record was cut off leaves the copy at
        // the destination, and a cleanup stopped before its unlink leaves it in the quarantine.
        return !checkedPathExists(*step.preparedURL) &&
               !checkedPathExists(cleanupQuarantineURL(step)) && !checkedPathExists(step.destinationURL);
    } catch (...) {
        return false;
    }
}

}  // namespace document_filing
