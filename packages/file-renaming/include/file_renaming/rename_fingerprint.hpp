#pragma once
// Proof that a file is still the one examined earlier: its size, the SHA-256
// of its bytes and its identity on the volume. Any difference means the file
// changed or was replaced.
#include <cstdint>
#include <string>

#include "support/file_url.hpp"

namespace file_renaming {

struct RenameFingerprint {
    std::int64_t byteCount = 0;
    std::string digest;        // 64 lower-case hexadecimal digits
    std::string fileIdentity;  // opaque; only ever compared for equality

    // Fails with RenameFailure notARegularFile for anything but a regular
    // file (links included, nothing is opened or read then), and with the
    // platform's read error when the entry is missing or unreadable.
    static RenameFingerprint capture(const support::FileURL& url);
    // The same, with the size of the file actually opened handed to
    // `refuseSize` before a byte is hashed; what it throws ends the capture
    // (hashing takes time in proportion to the size).
    using SizeCheck = void (*)(std::int64_t byteCount);
    static RenameFingerprint capture(const support::FileURL& url, SizeCheck refuseSize);

    friend bool operator==(const RenameFingerprint&, const RenameFingerprint&) = default;
};

}  // namespace file_renaming
