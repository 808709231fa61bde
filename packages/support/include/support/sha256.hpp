#pragma once
// Content fingerprints: lower-case hexadecimal SHA-256, the same in every
// engine. Files are streamed in 1 MiB chunks so memory stays flat.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace support {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    std::array<std::uint8_t, 32> finish();
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

inline constexpr std::size_t kHashChunkBytes = 1 << 20;

std::string hexString(const std::uint8_t* bytes, std::size_t size);
std::string sha256Hex(std::string_view bytes);

struct FileDigest {
    std::string hex;
    std::uint64_t bytesRead = 0;
};

// Hashes an open descriptor from its current offset to the end. A stop
// request is honoured between chunks with CancellationError; read errors
// throw the POSIX error.
FileDigest sha256OfDescriptor(int fd, std::stop_token stop = {});

// Hashes an open regular file from its start as its disk holds it, read
// past the page cache (O_DIRECT on that same open file; its flags are put
// back). After a sync succeeded, the disk may still lack bytes the cache
// serves: a writeback that failed earlier (a disk that stopped taking
// writes) is reported once, to one sync, and its pages stay cached as if
// written. nullopt where the file system reads nothing past its cache;
// read errors throw the POSIX error.
std::optional<FileDigest> sha256OfDescriptorOnDisk(int fd);

// Opens without following a last link and without blocking on a FIFO, and
// hashes only a regular file: anything else throws Cocoa 262. Open errors
// throw the platform's read error (Cocoa 260 for a missing file).
FileDigest sha256OfFile(const std::string& path, std::stop_token stop = {});

}  // namespace support
