#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "media_compression/pdf_compression_tool_discovery.hpp"

namespace media_compression {

bool SystemPDFCompressionExecutableFileSystem::isExecutableRegular(const support::FileURL& url) const {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(url.path().c_str(), nullptr), &std::free);
    if (!resolved) return false;
    struct stat status {};
    if (::stat(resolved.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // The effective ids decide what exec may run, as for the tool start.
    return ::faccessat(AT_FDCWD, resolved.get(), X_OK, AT_EACCESS) == 0;
}

}  // namespace media_compression
