/*
 * Computes SHA-256 digests with OpenSSL and gives them as raw bytes or lowercase hex. A hasher is
 * set up by its constructor, fed through update in as many pieces as needed, and finished once.
 * Files reach it in chunks, either by ordinary reads from a descriptor or by direct reads that
 * bypass the page cache. sha256OfFile opens and checks a path, then hands the descriptor to the
 * ordinary reader.
 */
#include "support/sha256.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"

namespace support {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
        throw Error("OpenSSL", 2, "SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::update(const void* data, std::size_t size) {
    // An empty view may carry a null pointer, and no bytes leave the digest unchanged.
    if (size > 0) EVP_DigestUpdate(state_->context, data, size);
}

// Ends the computation: OpenSSL takes no further update on this context without a new
// initialization.
std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

std::string Sha256::finishHex() {
    auto digest = finish();
    return hexString(digest.data(), digest.size());
}

std::string hexString(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, and always two digits a byte: 0x3f gives "3f", 0x05 gives "05".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finishHex();
}

// Reads from the descriptor's current offset and moves it on, so a caller wanting the whole file
// passes it positioned at the start. The descriptor stays open.
FileDigest sha256OfDescriptor(int fd, std::stop_token stop) {
    Sha256 hasher;
    std::vector<char> buffer(kHashChunkBytes);
    FileDigest result;
    for (;;) {
        // Asked once per chunk, so a stop takes effect only after the chunk being read is hashed.
        if (stop.stop_requested()) throw CancellationError();
        // Fill a whole chunk so the hash sees 1 MiB blocks even if read(2)
        // returns less.
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw posixError(errno);
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        // Reached by an empty file, or one whose length is an exact multiple of the chunk size.
        if (filled == 0) break;
        hasher.update(buffer.data(), filled);
        result.bytesRead += filled;
        // The inner loop leaves a chunk partly filled only at end of file, so no further read is
        // needed.
        if (filled < buffer.size()) break;
    }
    result.hex = hasher.finishHex();
    return result;
}

// Returns nothing where direct reading is refused, leaving the caller to choose another way; other
// failures throw.
std::optional<FileDigest> sha256OfDescriptorOnDisk(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) throw posixError(errno);
    if (::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
        if (errno == EINVAL) return std::nullopt;
        throw posixError(errno);
    }
    // The flags belong to the open file, shared with duplicates of the descriptor, so O_DIRECT is
    // taken off again on every way out, exceptions included.
    struct RestoreFlags {
        int fd;
        int flags;
        ~RestoreFlags() { ::fcntl(fd, F_SETFL, flags); }
    } restore{fd, flags};
    // Aligned as a direct read needs it on every common device.
    constexpr std::size_t kAlignment = 4096;
    void* memory = nullptr;
    if (::posix_memalign(&memory, kAlignment, kHashChunkBytes) != 0) throw posixError(ENOMEM);
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(memory), &std::free);
    Sha256 hasher;
    FileDigest result;
    for (;;) {
        // The bytes hashed so far serve as the offset. It stays a multiple of the chunk size,
        // since a short read ends the loop.
        const ssize_t n =
            systemCalls().pread(fd, buffer.get(), kHashChunkBytes, static_cast<off_t>(result.bytesRead));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A device that wants another alignment reads nothing directly.
            if (errno == EINVAL && result.bytesRead == 0) return std::nullopt;
            // Also takes EINVAL after the first chunk, when part of the file is already hashed.
            throw posixError(errno);
        }
        if (n == 0) break;
        hasher.update(buffer.get(), static_cast<std::size_t>(n));
        result.bytesRead += static_cast<std::uint64_t>(n);
        // A direct read comes short only at the end of the file.
        if (static_cast<std::size_t>(n) < kHashChunkBytes) break;
    }
    result.hex = hasher.finishHex();
    return result;
}

FileDigest sha256OfFile(const std::string& path, std::stop_token stop) {
    // O_NOFOLLOW refuses a link as the last component, with ELOOP. O_NONBLOCK keeps the open from
    // waiting on a FIFO without a writer, which the type check below then rejects.
    UniqueFd fd(openCloexec(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ELOOP) throw cocoaError(CocoaCode::fileReadUnsupportedScheme);
        throw cocoaReadError(errno);
    }
    struct stat status {};
    // Examines the open descriptor and not the path, so the file checked is the file read.
    if (::fstat(fd.get(), &status) != 0) throw cocoaReadError(errno);
    if (!S_ISREG(status.st_mode)) throw cocoaError(CocoaCode::fileReadUnsupportedScheme);
    return sha256OfDescriptor(fd.get(), stop);
}

}  // namespace support
