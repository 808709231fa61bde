#include "media_compression/process_pipe_pair.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "support/error.hpp"

namespace media_compression {

namespace {
void closeAll(const int* descriptors, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (descriptors[i] >= 0) ::close(descriptors[i]);
}
}  // namespace

ProcessPipePair::ProcessPipePair() {
    std::array<int, 4> raw{-1, -1, -1, -1};  // stdout read, write, stderr read, write
    if (::pipe2(&raw[0], O_CLOEXEC) != 0) throw support::posixError(EIO);
    if (::pipe2(&raw[2], O_CLOEXEC) != 0) {
        closeAll(raw.data(), 2);
        throw support::posixError(EIO);
    }
    // Numbered 3 or higher: a caller whose standard descriptors are closed
    // would otherwise hand the child a pipe end as its own stdout.
    std::array<int, 4> kept{-1, -1, -1, -1};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        kept[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
        if (kept[i] < 0) {
            const int error = errno;
            closeAll(kept.data(), i);
            closeAll(raw.data(), raw.size());
            throw support::posixError(error != 0 ? error : EIO);
        }
    }
    closeAll(raw.data(), raw.size());
    stdoutRead = kept[0];
    stdoutWrite = kept[1];
    stderrRead = kept[2];
    stderrWrite = kept[3];
}

ProcessPipePair::~ProcessPipePair() {
    closeWriteEnds();
    for (int* end : {&stdoutRead, &stderrRead}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
}

void ProcessPipePair::closeWriteEnds() noexcept {
    for (int* end : {&stdoutWrite, &stderrWrite}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
}

}  // namespace media_compression
