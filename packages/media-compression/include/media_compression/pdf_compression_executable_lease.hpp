#pragma once
// A tool executable pinned by an open descriptor: the exact file examined
// when the compression was planned, compared with its recorded revision
// byte for byte, and started through the descriptor itself.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media_compression/pdf_compression_content_revision.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {

class PDFCompressionExecutableLease {
public:
    // Every field from one status call. Linux has no file generation
    // number; it is always 0.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::uint32_t mode = 0;
        std::uint64_t linkCount = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;
        std::uint64_t generation = 0;

        friend bool operator==(const Identity&, const Identity&) = default;
    };

    // Larger executables are refused outright (512 MiB).
    static constexpr std::int64_t maximumExecutableBytes = 536'870'912;
    static constexpr std::size_t hashChunkBytes = 262'144;

    // Opens and checks the executable against the revision taken when the
    // compression was planned; `toolName` ("ghostscript" or "mupdf") names
    // it in the messages. `afterDescriptorHash` runs once the content was
    // hashed. Throws PDFCompressionProcessorError or CancellationError.
    static std::shared_ptr<const PDFCompressionExecutableLease> capture(
        const support::FileURL& sourceURL, const PDFCompressionContentRevision& expectedRevision,
        const std::string& toolName, const std::function<void()>& afterDescriptorHash = {});

    // Throws processFailed("Bound PDF executable changed before launch")
    // unless the held file and the path still show the captured identity.
    void verify() const;
    // Whether the process `pid` runs the leased file (the /proc exe link of
    // one of its threads names the lease's device and inode).
    bool mappedExecutableIdentity(pid_t pid) const;
    // Whether no thread of `pid` holds an executable image any more: the
    // process is ending and runs no code of any file. False where a thread
    // could not be looked at.
    static bool endedWithoutImage(pid_t pid);

    const support::FileURL& url() const noexcept { return url_; }
    int descriptor() const noexcept { return descriptor_.get(); }
    const Identity& identity() const noexcept { return identity_; }

    // Lower-case hexadecimal SHA-256 of exactly `byteCount` bytes read by
    // position from offset 0 in 262,144-byte chunks; the file must end
    // there. `beforeChunk` runs before every chunk after the first (a test
    // seam). Throws failedToReadPDF or CancellationError.
    static std::string digest(int descriptor, std::int64_t byteCount,
                              const std::function<void()>& beforeChunk = {});
    // Whether the file starts with the ELF magic; failedToReadPDF when fewer
    // than 4 bytes can be read.
    static bool hasExecutableMagic(int descriptor);

    PDFCompressionExecutableLease(support::FileURL url, support::UniqueFd descriptor, Identity identity);

private:
    struct ProcessImage {
        bool found = false;
        bool ended = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    static ProcessImage imageOf(pid_t pid);

    support::FileURL url_;
    support::UniqueFd descriptor_;
    Identity identity_;
};

}  // namespace media_compression
