/*
 * Holds a finished output file and its folder open and proves repeatedly that the path still names
 * that same file. Construction records device, inode, size and time stamps through adopt;
 * verifyIdentity compares both the descriptor and the path with that record, and reading and
 * hashing end with it, so bytes of a changed file are not returned. A move renames the file into a
 * folder held by its own descriptor and then refreshes the record. Copying stands apart: it
 * transfers a known number of bytes between two descriptors. Failed checks throw.
 */
#include "media_compression/pdf_compression_published_output.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"

namespace media_compression {
namespace {

constexpr std::int64_t kContentRevisionMaximumBytes = 4'294'967'296;

[[noreturn]] void failOutput() { throw PDFCompressionProcessorError::failedToCreateOutput(); }

// Reads errno of the call that just failed, so nothing may run in between. Callers clear errno
// first, and a failure that sets none is reported as EIO.
[[noreturn]] void failStatus() { throw support::posixError(errno != 0 ? errno : EIO); }

// Does not follow a symbolic link in the last component: the link's own status comes back, so a
// link put in place of the file shows up as a different inode.
struct stat statusAt(int folder, const char* path) {
    struct stat status {};
    errno = 0;
    if (support::systemCalls().statAt(folder, path, status, AT_SYMLINK_NOFOLLOW) != 0) failStatus();
    return status;
}

// Device and inode alone identify a folder, because its time stamps change whenever an entry is
// added or removed.
PDFCompressionDirectoryIdentity directoryIdentityOf(const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) failOutput();
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool isRefusedName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

}  // namespace

PDFCompressionDirectoryIdentity PDFCompressionDirectoryIdentity::ofDescriptor(int descriptor) {
    struct stat status {};
    errno = 0;
    if (::fstat(descriptor, &status) != 0) failStatus();
    return directoryIdentityOf(status);
}

PDFCompressionPublishedFileIdentity PDFCompressionPublishedFileIdentity::ofDescriptor(int descriptor) {
    struct stat status {};
    errno = 0;
    if (::fstat(descriptor, &status) != 0) failStatus();
    return ofStatus(status);
}

PDFCompressionPublishedFileIdentity PDFCompressionPublishedFileIdentity::ofStatus(const struct stat& status) {
    PDFCompressionPublishedFileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.mode = static_cast<std::uint32_t>(status.st_mode);
    identity.linkCount = static_cast<std::uint64_t>(status.st_nlink);
    identity.size = static_cast<std::int64_t>(status.st_size);
    identity.modificationSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    identity.modificationNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    identity.changeSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    identity.changeNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    identity.generation = 0;
    return identity;
}

// Mode and link count are not compared here; callers that depend on them test them separately, as
// verifyIdentity does for the link count.
bool PDFCompressionPublishedFileIdentity::sameFileAndStamps(const PDFCompressionPublishedFileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modificationSeconds == other.modificationSeconds &&
           modificationNanoseconds == other.modificationNanoseconds && changeSeconds == other.changeSeconds &&
           changeNanoseconds == other.changeNanoseconds && generation == other.generation;
}

PDFCompressionPublishedFileIdentity PDFCompressionPublicationIdentity::path(const support::FileURL& url) {
    return PDFCompressionPublishedFileIdentity::ofStatus(statusAt(AT_FDCWD, url.path().c_str()));
}

PDFCompressionDirectoryIdentity PDFCompressionPublicationIdentity::directoryPath(const support::FileURL& url) {
    return directoryIdentityOf(statusAt(AT_FDCWD, url.path().c_str()));
}

PDFCompressionPublishedFileIdentity PDFCompressionPublicationIdentity::entry(int directoryDescriptor,
                                                                             const std::string& name) {
    return PDFCompressionPublishedFileIdentity::ofStatus(statusAt(directoryDescriptor, name.c_str()));
}

PDFCompressionRetainedDestinationDirectory::PDFCompressionRetainedDestinationDirectory(const support::FileURL& url)
    : url_(url.standardized()) {
    // The descriptor pins the folder itself. The path is looked up again afterwards and must give
    // the same identity, which shows that it still leads to the folder that was opened.
    descriptor_.reset(support::openCloexec(url_.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!descriptor_) failOutput();
    identity_ = PDFCompressionDirectoryIdentity::ofDescriptor(descriptor_.get());
    if (PDFCompressionPublicationIdentity::directoryPath(url_) != identity_) failOutput();
}

PDFCompressionPublishedOutput::PDFCompressionPublishedOutput(const support::FileURL& url) {
    const support::FileURL standardized = url.standardized();
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way the open returns and
    // adopt refuses it as not a regular file.
    support::UniqueFd file(support::openCloexec(standardized.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (!file) failOutput();
    support::UniqueFd folder(support::openCloexec(standardized.deletingLastPathComponent().path().c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder) failOutput();
    // Both descriptors stay with their local owners until adopt has passed, so a throw closes
    // them.
    adopt(standardized, file.get(), folder.get());
    descriptor_.reset(file.release());
    directoryDescriptor_.reset(folder.release());
}

PDFCompressionPublishedOutput::PDFCompressionPublishedOutput(int retainedDescriptor, int retainedDirectoryDescriptor,
                                                             const support::FileURL& visibleURL) {
    adopt(visibleURL.standardized(), retainedDescriptor, retainedDirectoryDescriptor);
    descriptor_.reset(retainedDescriptor);
    directoryDescriptor_.reset(retainedDirectoryDescriptor);
}

// Records everything once all checks passed; the descriptors are taken over
// by the caller only then, so that a failure leaves them where they were.
void PDFCompressionPublishedOutput::adopt(const support::FileURL& url, int descriptor, int directoryDescriptor) {
    const auto identity = PDFCompressionPublishedFileIdentity::ofDescriptor(descriptor);
    const auto directoryIdentity = PDFCompressionDirectoryIdentity::ofDescriptor(directoryDescriptor);
    // A link count of 1 means that no second hard link gives access to the same bytes under
    // another name.
    if (!S_ISREG(identity.mode) || identity.linkCount != 1) failOutput();
    // The file is reached in three ways, by descriptor, by full path and by entry name in the held
    // folder, and all must agree on device and inode. The entry check matters because move later
    // renames by folder descriptor and name.
    const auto byPath = PDFCompressionPublicationIdentity::path(url);
    if (byPath.device != identity.device || byPath.inode != identity.inode) failOutput();
    if (PDFCompressionPublicationIdentity::directoryPath(url.deletingLastPathComponent()) != directoryIdentity)
        failOutput();
    const std::string name = url.lastPathComponent();
    if (isRefusedName(name)) failOutput();
    const auto byEntry = PDFCompressionPublicationIdentity::entry(directoryDescriptor, name);
    if (byEntry.device != identity.device || byEntry.inode != identity.inode) failOutput();
    url_ = url;
    directoryIdentity_ = directoryIdentity;
    entryName_ = name;
    identity_ = identity;
}

// The descriptor shows whether the held file was altered in place; the path shows whether another
// file has taken its name. Either one alone would miss the other case.
void PDFCompressionPublishedOutput::verifyIdentity() const {
    const auto held = PDFCompressionPublishedFileIdentity::ofDescriptor(descriptor_.get());
    if (!held.sameFileAndStamps(identity_) || held.linkCount != 1) failOutput();
    if (!PDFCompressionPublicationIdentity::path(url_).sameFileAndStamps(identity_)) failOutput();
}

std::string PDFCompressionPublishedOutput::boundedData(std::int64_t maximumBytes) const {
    // A negative bound fails here too, since even a size of 0 exceeds it, so the buffer size below
    // is computed from a bound of at least 0.
    if (identity_.size < 0 || identity_.size > maximumBytes) failOutput();
    // One byte beyond the bound shows a file that grew; no overflow at the
    // largest bound.
    const auto bufferBytes = static_cast<std::size_t>(maximumBytes < 262'144 ? maximumBytes + 1 : 262'144);
    const auto buffer = std::make_unique<char[]>(std::max<std::size_t>(bufferBytes, 1));
    std::string data;
    std::int64_t total = 0;
    // Positioned reads from 0: whoever else reads through the descriptor
    // keeps its offset.
    for (;;) {
        const ssize_t got = ::pread(descriptor_.get(), buffer.get(), bufferBytes, total);
        if (got < 0) {
            if (errno == EINTR) continue;
            failOutput();
        }
        if (got == 0) break;
        data.append(buffer.get(), static_cast<std::size_t>(got));
        total += got;
        // Stops a file that keeps growing from being read without end.
        if (total > maximumBytes) break;
    }
    // A total below the recorded size means the file was cut short, one above it that it grew.
    if (total > maximumBytes || total != identity_.size) failOutput();
    // An overwrite of equal length passes the size test, but it changes the time stamps, which
    // this catches.
    verifyIdentity();
    return data;
}

// Hashes between identity checks, so the digest and the recorded stamps returned with it describe
// the same state of the file.
PDFCompressionContentRevision PDFCompressionPublishedOutput::contentRevision() const {
    verifyIdentity();
    const auto digest = PDFCompressionCandidateDigest::digest(descriptor_.get(), kContentRevisionMaximumBytes);
    verifyIdentity();
    if (!PDFCompressionPublishedFileIdentity::ofDescriptor(descriptor_.get()).sameFileAndStamps(identity_))
        failOutput();
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2,000,000,005. A time
    // too large for 64 signed bits fails instead of wrapping round.
    std::int64_t nanoseconds = 0;
    if (__builtin_mul_overflow(identity_.modificationSeconds, std::int64_t{1'000'000'000}, &nanoseconds) ||
        __builtin_add_overflow(nanoseconds, identity_.modificationNanoseconds, &nanoseconds))
        failOutput();
    return {identity_.size, nanoseconds, identity_.device, identity_.inode,
            support::hexString(digest.data(), digest.size())};
}

// All checks come before the rename, so a throw from them leaves the file under its old name.
// After the rename nothing throws for a failed sync or status call, because the move can no longer
// be reported as not having happened.
void PDFCompressionPublishedOutput::move(const support::FileURL& destination,
                                         const PDFCompressionRetainedDestinationDirectory& directory) {
    // ".." is refused as given, before standardizing could fold it away.
    if (isRefusedName(destination.lastPathComponent())) failOutput();
    const support::FileURL target = destination.standardized();
    const support::FileURL parent = target.deletingLastPathComponent();
    // The destination's parent must be the very folder the caller retained, not just one with the
    // same path text.
    const auto parentIdentity = PDFCompressionPublicationIdentity::directoryPath(parent);
    if (parentIdentity != directory.identity()) failOutput();
    const std::string name = target.lastPathComponent();
    if (isRefusedName(name)) failOutput();
    if (PDFCompressionDirectoryIdentity::ofDescriptor(directoryDescriptor_.get()) != directoryIdentity_) failOutput();
    // The rename works by name, so the old entry must still be the recorded file; otherwise some
    // other file would be moved.
    if (!PDFCompressionPublicationIdentity::entry(directoryDescriptor_.get(), entryName_).sameFileAndStamps(identity_))
        failOutput();
    if (PDFCompressionDirectoryIdentity::ofDescriptor(directory.descriptor()) != parentIdentity ||
        PDFCompressionPublicationIdentity::directoryPath(directory.url()) != parentIdentity)
        failOutput();
    // Held descriptors and bare names are passed, so the folders are not named by path again after
    // the checks.
    if (support::renameExclusive(directoryDescriptor_.get(), entryName_, directory.descriptor(), name) != 0)
        failOutput();
    // The new name should survive a power loss; the move has happened either
    // way, so a failed sync is not reported.
    (void)support::systemCalls().fsync(directory.descriptor());
    url_ = target;

    // A rename can update the change time, which would make the next verifyIdentity fail against
    // the old record. The identity is therefore read anew.
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0) return;
    const auto fresh = PDFCompressionPublishedFileIdentity::ofStatus(status);
    // Everything except the change time must be as before; any other difference is not explained
    // by the rename. The old record then stays, and a later verifyIdentity compares against it.
    if (fresh.device != identity_.device || fresh.inode != identity_.inode || fresh.mode != identity_.mode ||
        fresh.linkCount != identity_.linkCount || fresh.size != identity_.size ||
        fresh.modificationSeconds != identity_.modificationSeconds ||
        fresh.modificationNanoseconds != identity_.modificationNanoseconds || fresh.generation != identity_.generation)
        return;
    if (support::systemCalls().statAt(AT_FDCWD, url_.path().c_str(), status, AT_SYMLINK_NOFOLLOW) != 0) return;
    // The new record is accepted only if the new path shows the same file and stamps as the
    // descriptor.
    if (!PDFCompressionPublishedFileIdentity::ofStatus(status).sameFileAndStamps(fresh)) return;
    identity_ = fresh;
}

// Positioned reads and writes leave both descriptors' offsets alone. With a size of 10 and chunks
// of 4, it copies 4, 4 and 2 bytes at offsets 0, 4 and 8. A throw part way leaves the target
// partly written.
void PDFCompressionPublishedOutputCopy::copyExactBytes(int sourceDescriptor, std::int64_t size, int targetDescriptor,
                                                       const std::function<void()>& onChunk) {
    const auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(chunkBytes));
    std::int64_t offset = 0;
    while (offset < size) {
        support::throwIfCancelled();
        const std::int64_t wanted = std::min(size - offset, chunkBytes);
        ssize_t got = 0;
        do {
            got = ::pread(sourceDescriptor, buffer.get(), static_cast<std::size_t>(wanted), offset);
        } while (got < 0 && errno == EINTR);
        // Zero bytes before the stated size means the source is shorter than promised.
        if (got < 1 || got > wanted) failOutput();
        std::int64_t written = 0;
        while (written < got) {
            // A write may take only part of the chunk: if 3 of 4 bytes went out, the next round
            // writes the last one at offset + 3.
            const ssize_t put = ::pwrite(targetDescriptor, buffer.get() + written,
                                         static_cast<std::size_t>(got - written), offset + written);
            if (put < 0 && errno == EINTR) continue;
            if (put < 1) failOutput();
            written += put;
        }
        // Runs once a chunk is fully written.
        if (onChunk) onChunk();
        offset += got;
    }
    support::throwIfCancelled();
    char extra = 0;
    ssize_t beyond = 0;
    do {
        // Reading one byte at the stated size must find the end of the file; a byte there means
        // the source is longer than promised.
        beyond = ::pread(sourceDescriptor, &extra, 1, size);
    } while (beyond < 0 && errno == EINTR);
    if (beyond != 0) failOutput();
    // Cuts off what a previously longer target still holds beyond the copied bytes.
    if (::ftruncate(targetDescriptor, size) != 0) failOutput();
    if (support::systemCalls().fsync(targetDescriptor) != 0) failOutput();
}

}  // namespace media_compression
