/*
 * Closes a held descriptor when another replaces it, and opens paths through systemCalls().
 */
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "support/system_calls.hpp"

namespace support {

void UniqueFd::reset(int fd) noexcept {
    // A negative number means nothing is held, so there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int openCloexec(const char* path, int flags, unsigned mode) {
    return systemCalls().openAt(AT_FDCWD, path, flags, mode);
}

int openatCloexec(int dirfd, const char* path, int flags, unsigned mode) {
    return systemCalls().openAt(dirfd, path, flags, mode);
}

}  // namespace support
