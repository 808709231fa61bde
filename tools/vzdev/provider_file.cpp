/*
 * Loads a provider file in two steps: the whole file is read into memory, then its JSON is decoded
 * into transport options and tokens. The authority file and both entry lists are required, while
 * tokens may be absent. A file that cannot be read ends in an exception, so callers do not get a
 * half-filled result.
 */
#include "provider_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/json.hpp"

namespace vzdev {

bool readRegularFile(const std::string& path, std::string& contents) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    // The size from fstat sets the buffer length, so anything but a regular file is turned away
    // first.
    bool complete = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (complete) {
        contents.resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < contents.size()) {
            const ssize_t n = ::read(fd, contents.data() + done, contents.size() - done);
            // Zero means the file became shorter after fstat, a negative value is an error. Both
            // leave done below the size, so the result is false, and contents must then not be
            // used.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        complete = done == contents.size();
    }
    ::close(fd);
    return complete;
}

ProviderFile readProviderFile(const std::string& path) {
    std::string text;
    if (!readRegularFile(path, text)) throw std::runtime_error("cannot read " + path);
    const support::Json provider = support::decodeJson(text);
    ProviderFile file;
    file.transport.certificateAuthorityFile = support::requireString(provider, "caFile");
    for (const auto& entry : support::arrayValue(support::requireObjectValue(provider, "connectTo"), "connectTo"))
        file.transport.connectTo.push_back(support::stringValue(entry, "connectTo"));
    for (const auto& entry : support::arrayValue(support::requireObjectValue(provider, "resolve"), "resolve"))
        file.transport.resolve.push_back(support::stringValue(entry, "resolve"));
    if (support::hasValue(provider, "tokens"))
        file.tokens = mail_intake::GmailTokens::fromJson(provider.at("tokens"));
    return file;
}

}  // namespace vzdev
