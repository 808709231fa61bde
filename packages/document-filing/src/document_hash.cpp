#include "document_filing/document_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "document_filing/filing_file_system.hpp"
#include "posix_failure.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {

std::string DocumentHash::hash(const support::FileURL& url, std::stop_token stop) {
    validateRegularFile(url);
    // The entry may have been swapped since the check: O_NONBLOCK keeps a
    // FIFO from stalling the open, and the descriptor itself must still be
    // a regular file before a byte is read.
    support::UniqueFd fd(support::openCloexec(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) throw lastPosixFailure();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw lastPosixFailure();
    if (!S_ISREG(status.st_mode)) throw support::cocoaError(support::CocoaCode::fileReadUnsupportedScheme);
    return support::sha256OfDescriptor(fd.get(), stop).hex;
}

}  // namespace document_filing
