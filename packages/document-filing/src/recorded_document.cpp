#include "recorded_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document_filing/filed_file_identity.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {
namespace {

// Whether the file open as `fd` is the inode incarnation the record names,
// not a new file that got its number: by the generation where the record
// holds one (a file system that no longer answers one proves nothing);
// else, where the file system keeps birth times, by being born no later
// than the document last changed. Without either, the number stands alone.
bool sameIncarnation(const FilingOperation& operation, int fd, const struct timespec& changed) {
    if (operation.sourceFileGeneration) {
        const std::optional<std::uint32_t> generation = support::inodeGeneration(fd);
        return generation && static_cast<std::int64_t>(*generation) == *operation.sourceFileGeneration;
    }
    const std::optional<struct timespec> born = support::birthTime(fd);
    return !born || support::noLaterThan(*born, changed);
}

}  // namespace

void recordDocument(FilingOperation& operation) {
    // One descriptor for the stamp and the generation, so both are of the
    // same file; one the system refuses to open is stamped by its path.
    const support::UniqueFd fd(
        support::openCloexec(operation.sourceURL.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (fd) {
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
        operation.sourceFileStamp = support::fileStampText(status);
        if (const std::optional<std::uint32_t> generation = support::inodeGeneration(fd.get()))
            operation.sourceFileGeneration = *generation;
        return;
    }
    if (const auto document = support::lstatPath(operation.sourceURL.path()); document && S_ISREG(document->st_mode))
        operation.sourceFileStamp = support::fileStampText(*document);
}

bool recordedDocumentUntouched(const FilingOperation& operation, int fd, TimesToProve times) {
    if (!operation.sourceFileStamp) return false;
    const std::string_view recorded = support::fileStampParts(*operation.sourceFileStamp).identity;
    const std::optional<support::FileStampTimes> stamped = support::fileStampTimes(*operation.sourceFileStamp);
    struct stat status {};
    if (recorded.empty() || !stamped || ::fstat(fd, &status) != 0) return false;
    if (!isFiledFile(operation.sourceFolderIdentity, std::string(recorded), support::fileIdentityText(status),
                     operation.sourceURL.deletingLastPathComponent()) ||
        !sameIncarnation(operation, fd, stamped->changed) ||
        !support::noLaterThan(status.st_mtim, stamped->modified))
        return false;
    return times == TimesToProve::modifiedOnly || support::noLaterThan(status.st_ctim, stamped->changed);
}

}  // namespace document_filing
