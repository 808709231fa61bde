/*
 * Copies a source PDF into a private snapshot and proves, whenever asked, that source and snapshot
 * still hold the same bytes. A preparation opens the source once and records its metadata; the
 * snapshot constructor streams from that descriptor, hashing and writing in one pass. Later checks
 * compare metadata, reopen the paths and hash again against the recorded digest. Two further
 * readers return a revision confirmed by a second pass and the raw bytes of a file.
 */
#include "media_compression/pdf_compression_source_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"

namespace media_compression {
namespace {

// Size of one read, 256 KiB. If each read fills the buffer, a file of 600,000 bytes takes two full
// chunks and one of 75,712 bytes, followed by a read of zero that ends the loop.
constexpr std::size_t kChunkBytes = 262'144;

[[noreturn]] void failReading() { throw PDFCompressionProcessorError::failedToReadPDF(); }
[[noreturn]] void failCreating() { throw PDFCompressionProcessorError::failedToCreateOutput(); }


// Descriptor and metadata travel together, so the metadata describes the very file that was opened
// and not whatever the path names later.
struct OpenedFile {
    support::UniqueFd descriptor;
    FileMetadata metadata;
};

// Read-only, never blocking on a FIFO, following links; a regular file only.
OpenedFile openedIdentity(const support::FileURL& url) {
    OpenedFile opened{support::UniqueFd(support::openCloexec(url.standardized().path().c_str(), O_RDONLY | O_NONBLOCK)),
                      {}};
    if (!opened.descriptor) failReading();
    opened.metadata = FileMetadata::ofDescriptor(opened.descriptor.get());
    if (!opened.metadata.isRegularFile()) failReading();
    return opened;
}

// Repeats a read interrupted by a signal. It may return fewer bytes than asked, so callers advance
// by the returned count and treat zero as the end.
ssize_t readAt(int descriptor, char* buffer, std::size_t size, std::int64_t offset) {
    ssize_t got = 0;
    do {
        got = ::pread(descriptor, buffer, size, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

// The whole content from offset 0, by position, so no one else's offset
// moves; `consume` gets every chunk after it was hashed.
std::string stream(int descriptor, std::optional<std::int64_t> maximumBytes,
                   const std::function<void(const char*, std::size_t)>& consume = {}) {
    support::Sha256 hash;
    const auto buffer = std::make_unique<char[]>(kChunkBytes);
    std::int64_t total = 0;
    // Checked once before the loop too, so that a cancelled task does not even start on the file.
    support::throwIfCancelled();
    for (;;) {
        const ssize_t got = readAt(descriptor, buffer.get(), kChunkBytes, total);
        if (got < 0) failReading();
        if (got == 0) break;
        if (__builtin_add_overflow(total, static_cast<std::int64_t>(got), &total)) failReading();
        // The limit is tested before the chunk is hashed or passed on. With a limit of 1000 and a
        // read that brings the total to 1001, nothing of that chunk reaches `consume`.
        if (maximumBytes && total > *maximumBytes) failReading();
        hash.update(buffer.get(), static_cast<std::size_t>(got));
        if (consume) consume(buffer.get(), static_cast<std::size_t>(got));
        support::throwIfCancelled();
    }
    return hash.finishHex();
}

// A write may take only part of the buffer, so the loop continues from `done`. A result of zero
// counts as failure, since otherwise the loop could turn forever without progress.
void writeAll(int descriptor, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(descriptor, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 1) failCreating();
        done += static_cast<std::size_t>(put);
    }
}

// Only a path that still opens the very file the descriptor holds is
// unlinked, proven twice; nothing else is ever removed. Errors are ignored.
void removeOwnedEntry(const support::FileURL& url, int descriptor) noexcept {
    try {
        // A negative descriptor means that no file is held. There is then nothing to compare the
        // path with, so nothing is removed.
        if (descriptor < 0) return;
        const auto held = FileMetadata::ofDescriptor(descriptor);
        if (!openedIdentity(url).metadata.sameIdentity(held)) return;
        if (!openedIdentity(url).metadata.sameIdentity(held)) return;
        (void)::unlink(url.path().c_str());
    } catch (...) {
    }
}

// Hashes the file at `url` in full between two proofs that neither the
// descriptor nor the path changed.
PDFCompressionContentRevision contentRevision(const support::FileURL& url, const std::function<void()>& afterHash) {
    const OpenedFile opened = openedIdentity(url);
    std::string digest = stream(opened.descriptor.get(), std::nullopt);
    if (afterHash) afterHash();
    // Two different proofs: the descriptor's metadata must be fully equal to that at opening,
    // which shows changes made during hashing, and the path must still lead to the same file.
    if (FileMetadata::ofDescriptor(opened.descriptor.get()) != opened.metadata) failReading();
    if (!openedIdentity(url).metadata.sameIdentity(opened.metadata)) failReading();
    const FileMetadata& m = opened.metadata;
    return {m.size, m.modificationNanoseconds, m.device, m.inode, std::move(digest)};
}

// A freshly opened path: the identity of `expected`, the digest, and after
// hashing the same identity, mode and link count as seen when opened.
void verifyPath(const support::FileURL& url, const FileMetadata& expected, const std::string& digest) {
    const OpenedFile opened = openedIdentity(url);
    if (!opened.metadata.sameIdentity(expected)) failReading();
    if (stream(opened.descriptor.get(), std::nullopt) != digest) failReading();
    const auto after = FileMetadata::ofDescriptor(opened.descriptor.get());
    if (!after.sameIdentity(expected) || after.mode != opened.metadata.mode ||
        after.linkCount != opened.metadata.linkCount)
        failReading();
}

// "/dev/fd/" and a descriptor number in its plain decimal form.
std::optional<int> descriptorPathNumber(const std::string& path) {
    // "/dev/fd/7" gives 7, while "/dev/fd/", "/dev/fd/07" and "/dev/fd/7x" give nothing and are
    // treated as ordinary paths by the caller.
    constexpr std::string_view prefix = "/dev/fd/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view digits(path.data() + prefix.size(), path.size() - prefix.size());
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    int number = 0;
    // Parsing must consume all the digits. A number too large for an int is reported as an error
    // and not cut down to a wrong descriptor.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 0) return std::nullopt;
    return number;
}

}  // namespace

// Reads from the descriptor and not from a path, so a rename in the meantime cannot switch the
// file being described.
FileMetadata FileMetadata::ofDescriptor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) failReading();
    std::int64_t nanoseconds = 0;
    // Seconds and nanoseconds are joined into one number: 2 seconds and 5 nanoseconds give
    // 2,000,000,005. Both steps are checked, because an extreme timestamp would not fit into 64
    // bits.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(status.st_mtim.tv_sec), std::int64_t{1'000'000'000},
                               &nanoseconds) ||
        __builtin_add_overflow(nanoseconds, static_cast<std::int64_t>(status.st_mtim.tv_nsec), &nanoseconds))
        failReading();
    FileMetadata metadata;
    metadata.device = static_cast<std::uint64_t>(status.st_dev);
    metadata.inode = static_cast<std::uint64_t>(status.st_ino);
    metadata.size = static_cast<std::int64_t>(status.st_size);
    metadata.modificationNanoseconds = nanoseconds;
    // The low 16 bits keep the file type along with the permission bits, which is why
    // `isRegularFile` can work from this field.
    metadata.mode = static_cast<std::uint16_t>(status.st_mode & 0xFFFF);
    metadata.linkCount = static_cast<std::uint64_t>(status.st_nlink);
    return metadata;
}

bool FileMetadata::isRegularFile() const { return S_ISREG(mode); }

// Opens the source once and keeps the descriptor. The metadata taken here is the baseline for
// every later comparison, so the snapshot is tied to the file as it was at this moment.
PDFCompressionSourcePreparation::PDFCompressionSourcePreparation(const support::FileURL& sourceURL)
    : sourceURL_(sourceURL.standardized()) {
    OpenedFile opened = openedIdentity(sourceURL_);
    descriptor_ = std::move(opened.descriptor);
    baseline_ = opened.metadata;
}

// Either finishes with a complete, verified copy or throws after trying to remove its file. A
// destructor does not run for an object whose constructor throws, so the clean-up has to happen in
// the handler here.
PDFCompressionSourceSnapshot::PDFCompressionSourceSnapshot(
    std::shared_ptr<const PDFCompressionSourcePreparation> preparation, const support::FileURL& directory,
    const std::function<void()>& onCopyStart)
    : preparation_(std::move(preparation)) {
    url_ = directory.standardized().appendingPathComponent(std::string(namePrefix) + support::UUID::random().text() +
                                                           ".pdf");
    // `O_EXCL` makes creation fail if the name already exists, and `O_NOFOLLOW` refuses a link in
    // its place. Mode 0600 keeps the copy readable and writable by its owner only.
    snapshotDescriptor_.reset(
        support::openCloexec(url_.path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!snapshotDescriptor_) failCreating();
    try {
        if (onCopyStart) onCopyStart();
        const FileMetadata& baseline = preparation_->baseline();
        const int copy = snapshotDescriptor_.get();
        // The baseline size is the upper limit, so a source that grew is refused before the extra
        // bytes are written. One that shrank passes the stream and is caught by the metadata
        // comparison below.
        std::string digest = stream(preparation_->descriptor(), baseline.size,
                                    [copy](const char* bytes, std::size_t size) { writeAll(copy, bytes, size); });
        // Forces the copy to storage before its metadata is recorded as the snapshot's baseline.
        if (support::systemCalls().fsync(copy) != 0) failCreating();
        if (FileMetadata::ofDescriptor(preparation_->descriptor()) != baseline) failReading();
        // The descriptor alone would not show that the source path was pointed at another file, so
        // the path is opened again and compared as well.
        const FileMetadata reopened = openedIdentity(sourceURL()).metadata;
        if (!reopened.sameIdentity(baseline)) failReading();
        // The revision carries the identity of the source, not of the snapshot, together with the
        // digest of the bytes just copied.
        revision_ = {reopened.size, reopened.modificationNanoseconds, reopened.device, reopened.inode,
                     std::move(digest)};
        try {
            // A metadata failure normally counts as a reading error. Here it concerns the copy, so
            // it is reported as a failure to create the output.
            snapshotBaseline_ = FileMetadata::ofDescriptor(copy);
        } catch (const PDFCompressionProcessorError&) {
            failCreating();
        }
        // Exactly one link is expected for a file just created. Zero would mean its name is
        // already gone, more than one that another name reaches the same content.
        if (snapshotBaseline_.linkCount != 1) failCreating();
    } catch (...) {
        // The entry is removed while the descriptor is still open, because the removal compares
        // the path with the file it holds. Resetting first would leave the copy behind.
        removeOwnedEntry(url_, snapshotDescriptor_.get());
        snapshotDescriptor_.reset();
        throw;
    }
}

// The descriptor stays open; only the name is removed, and only if it still leads to the held
// file.
void PDFCompressionSourceSnapshot::removeCopy() const noexcept { removeOwnedEntry(url_, snapshotDescriptor_.get()); }

// Hashes the content three times: through the held source descriptor, through the source path and
// through the snapshot path. The cost grows with the file size, but a change that left the
// metadata alike is still found by the digest.
void PDFCompressionSourceSnapshot::verifySourceUnchanged() const {
    const FileMetadata& baseline = preparation_->baseline();
    const int held = preparation_->descriptor();
    if (FileMetadata::ofDescriptor(held) != baseline) failReading();
    if (stream(held, std::nullopt) != revision_.contentDigest) failReading();
    // Compared again after hashing, since the source could have been written to while it was being
    // read.
    if (FileMetadata::ofDescriptor(held) != baseline) failReading();
    verifyPath(sourceURL(), baseline, revision_.contentDigest);
    verifyPath(url_, snapshotBaseline_, revision_.contentDigest);
}

// Publishes the snapshot's copy, not the source file itself, so changes to the source during
// publication do not reach the output. The caller's validation runs on the staged file before
// promotion.
std::unique_ptr<PDFCompressionPublishedOutput> PDFCompressionSourceSnapshot::copyValidatedOutput(
    const support::FileURL& to, std::int64_t maximumRetainedBytes, const std::function<void()>& onCopyStart,
    const std::optional<std::string>& privateRootNamespace,
    const PDFCompressionPublicationOptions::Validation& validateBeforePromotion,
    const PDFCompressionPublicationOptions::TestHooks& testHooks) const {
    if (!snapshotDescriptor_) failReading();
    // This state is kept for the whole publication and compared again at the end, inside the
    // validation callback.
    const FileMetadata before = FileMetadata::ofDescriptor(snapshotDescriptor_.get());
    if (!before.sameIdentity(snapshotBaseline_)) failReading();
    const PDFCompressionPublishedOutput copy(url_);
    // The path is opened afresh: it must still name the held copy, or a
    // file put in its place would be published as the original's bytes.
    // The copy no longer being the recorded file is an output failure, as
    // every other failed identity proof of the publication.
    if (!FileMetadata::ofDescriptor(copy.descriptor()).sameIdentity(before)) failCreating();
    PDFCompressionPublicationOptions options;
    options.maximumRetainedBytes = maximumRetainedBytes;
    options.onCopyStart = onCopyStart;
    options.privateRootNamespace = privateRootNamespace;
    // The snapshot itself was created with mode 0600, so the permissions of the source are passed
    // on explicitly.
    options.permissions = sourcePermissions();
    options.testHooks = testHooks;
    return PDFCompressionValidatedPublication::publish(
        copy, to, options, [&](const PDFCompressionPublishedOutput& adopted) {
            validateBeforePromotion(adopted);
            // Runs after the caller's validation, as the last check in the callback. If the
            // snapshot's metadata moved during the copy, the throw leaves the callback before
            // promotion.
            if (FileMetadata::ofDescriptor(snapshotDescriptor_.get()) != before) failReading();
        });
}

// Reads and hashes the whole file twice, opening it anew each time, and returns the first revision
// only if the second equals it. Each callback runs after the hash of its pass and before that
// pass's closing proofs.
PDFCompressionContentRevision PDFCompressionSourceRevision::read(const support::FileURL& url,
                                                                 const Callback& afterInitialDescriptorHash,
                                                                 const Callback& afterVerificationDescriptorHash) {
    const support::FileURL standardized = url.standardized();
    PDFCompressionContentRevision first = contentRevision(standardized, afterInitialDescriptorHash);
    if (contentRevision(standardized, afterVerificationDescriptorHash) != first) failReading();
    return first;
}

// Returns the content as a string. With a limit given, the file is refused on its stated size
// before anything is read, and again if it grows past the limit during reading.
std::string PDFCompressionSourceBytes::read(const support::FileURL& url, std::optional<std::int64_t> maximumBytes) {
    const std::string path = url.standardized().path();
    support::UniqueFd descriptor;
    if (const auto number = descriptorPathNumber(path)) {
        // A descriptor path is duplicated rather than opened, so closing it here leaves the
        // caller's number open. Both share one file offset, which the positioned reads do not
        // move.
        descriptor.reset(::fcntl(*number, F_DUPFD_CLOEXEC, 0));
    } else {
        // Unlike `openedIdentity`, a link as the last path component is refused here. `O_NONBLOCK`
        // keeps the open from waiting on a FIFO, which the regular-file check then rejects.
        descriptor.reset(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    }
    if (!descriptor) failReading();
    const FileMetadata first = FileMetadata::ofDescriptor(descriptor.get());
    if (!first.isRegularFile() || first.size < 0 || (maximumBytes && first.size > *maximumBytes)) failReading();
    std::string bytes;
    // Only a hint taken from the size at opening; the loop still reads until the end of the file.
    bytes.reserve(static_cast<std::size_t>(first.size));
    const auto buffer = std::make_unique<char[]>(kChunkBytes);
    support::throwIfCancelled();
    for (;;) {
        // The number of bytes collected so far is also the next read position, so a short read
        // leaves no gap.
        const ssize_t got = readAt(descriptor.get(), buffer.get(), kChunkBytes, static_cast<std::int64_t>(bytes.size()));
        if (got < 0) failReading();
        if (got == 0) break;
        if (maximumBytes && static_cast<std::int64_t>(bytes.size()) + got > *maximumBytes) failReading();
        bytes.append(buffer.get(), static_cast<std::size_t>(got));
        support::throwIfCancelled();
    }
    // Any difference from the metadata at the start means the bytes may mix two states of the
    // file, so they are discarded.
    if (FileMetadata::ofDescriptor(descriptor.get()) != first) failReading();
    return bytes;
}

}  // namespace media_compression
