#include "file_renaming/rename_fingerprint.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "file_renaming/rename_failure.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

namespace file_renaming {

RenameFingerprint RenameFingerprint::capture(const support::FileURL& url) { return capture(url, nullptr); }

RenameFingerprint RenameFingerprint::capture(const support::FileURL& url, SizeCheck refuseSize) {
    const std::string path = url.path();
    auto entry = support::lstatPath(path);
    if (!entry) throw support::cocoaReadError(errno);
    if (!S_ISREG(entry->st_mode)) throw RenameFailure(RenameFailure::Kind::notARegularFile);

    // The entry may be swapped between the look and the open: refuse to
    // follow a link or to wait on a FIFO, and describe the file actually
    // opened, so that size, identity and digest belong to one file.
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ELOOP) throw RenameFailure(RenameFailure::Kind::notARegularFile);
        throw support::cocoaReadError(errno);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) throw support::cocoaReadError(errno);
    if (!S_ISREG(opened.st_mode)) throw RenameFailure(RenameFailure::Kind::notARegularFile);
    if (refuseSize != nullptr) refuseSize(static_cast<std::int64_t>(opened.st_size));

    // Streamed rather than read whole: a huge file must not exhaust memory.
    // The size comes from the metadata, never from the bytes hashed.
    std::string digest;
    try {
        digest = support::sha256OfDescriptor(fd.get()).hex;
    } catch (const support::Error& error) {
        if (error.domain() == support::kPOSIXErrorDomain) throw support::cocoaReadError(error.code());
        throw;
    }
    return RenameFingerprint{static_cast<std::int64_t>(opened.st_size), std::move(digest),
                             support::fileIdentityText(opened)};
}

}  // namespace file_renaming
