#pragma once
// The SHA-256 of a file held open by descriptor, read without moving the
// descriptor's offset, so that whoever else reads through it is not
// disturbed; a file that changes while it is read is refused.
#include <array>
#include <cstdint>
#include <functional>

namespace media_compression {

using PDFCompressionDigestBytes = std::array<std::uint8_t, 32>;

struct PDFCompressionCandidateDigest {
    static constexpr std::int64_t chunkBytes = 1'048'576;

    // Raises PDFCompressionProcessorError::failedToReadPDF for anything but a
    // regular file of 0 to maximumBytes bytes, a short or failed read, or a
    // file whose device, inode, size or modification time differ after the
    // read; support::CancellationError (the current task) between chunks.
    static PDFCompressionDigestBytes digest(int descriptor, std::int64_t maximumBytes);

    // Test seam: called after every chunk with the offset the chunk ended at,
    // for as long as the scope lives (one at a time, any thread).
    class ScopedChunkHook {
    public:
        explicit ScopedChunkHook(std::function<void(std::int64_t endOffset)> hook);
        ~ScopedChunkHook();
        ScopedChunkHook(const ScopedChunkHook&) = delete;
        ScopedChunkHook& operator=(const ScopedChunkHook&) = delete;
    };
};

}  // namespace media_compression
