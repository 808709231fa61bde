#pragma once
// The filing engine's content fingerprint: lower-case hexadecimal SHA-256
// of a regular file, read without following a link, streamed in 1 MiB
// chunks and never cached.
#include <stop_token>
#include <string>

#include "support/file_url.hpp"

namespace document_filing {

struct DocumentHash {
    DocumentHash() = delete;

    // Fails with Cocoa 262 for anything but a regular file, a POSIX error
    // when the file cannot be opened or read, and CancellationError when a
    // stop is requested between chunks.
    static std::string hash(const support::FileURL& url, std::stop_token stop = {});
};

}  // namespace document_filing
