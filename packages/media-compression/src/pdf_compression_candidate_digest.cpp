/*
 * Computes the SHA-256 of an open regular file in bounded chunks and refuses the result if the
 * file changed meanwhile. A status snapshot taken first fixes the size to read, and a second one
 * must match it. The descriptor stays open and belongs to the caller.
 */
#include "media_compression/pdf_compression_candidate_digest.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

static_assert(PDFCompressionCandidateDigest::chunkBytes == static_cast<std::int64_t>(support::kHashChunkBytes));

// One slot for the whole process and without a lock, so do not set or clear a hook while another
// thread is digesting.
std::function<void(std::int64_t)>& chunkHook() {
    static std::function<void(std::int64_t)> hook;
    return hook;
}

// Access time is not compared, because the reads themselves may move it.
bool sameFile(const struct stat& before, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

}  // namespace

PDFCompressionCandidateDigest::ScopedChunkHook::ScopedChunkHook(std::function<void(std::int64_t)> hook) {
    chunkHook() = std::move(hook);
}

// Clears the slot instead of restoring an earlier hook, so scoped hooks must not be nested.
PDFCompressionCandidateDigest::ScopedChunkHook::~ScopedChunkHook() { chunkHook() = nullptr; }

PDFCompressionDigestBytes PDFCompressionCandidateDigest::digest(int descriptor, std::int64_t maximumBytes) {
    struct stat before {};
    // A file of exactly maximumBytes passes. An empty one passes too and yields the digest of no
    // data.
    if (::fstat(descriptor, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0 ||
        before.st_size > maximumBytes)
        throw PDFCompressionProcessorError::failedToReadPDF();

    support::Sha256 hash;
    const auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(chunkBytes));
    const std::int64_t size = before.st_size;
    std::int64_t offset = 0;
    while (offset < size) {
        support::throwIfCancelled();
        const auto wanted = static_cast<std::size_t>(std::min(size - offset, chunkBytes));
        ssize_t got = 0;
        do {
            // pread leaves the descriptor's own offset alone, so other users of it are not
            // disturbed.
            got = ::pread(descriptor, buffer.get(), wanted, offset);
        } while (got < 0 && errno == EINTR);
        // Zero means the file ended before the size first seen. A short read is fine, as offset
        // moves on by what arrived.
        if (got <= 0) throw PDFCompressionProcessorError::failedToReadPDF();
        hash.update(buffer.get(), static_cast<std::size_t>(got));
        offset += got;
        // The hook gets the running total, not the size of this chunk.
        if (const auto& hook = chunkHook()) hook(offset);
    }

    struct stat after {};
    if (::fstat(descriptor, &after) != 0 || !sameFile(before, after)) throw PDFCompressionProcessorError::failedToReadPDF();
    return hash.finish();
}

}  // namespace media_compression
