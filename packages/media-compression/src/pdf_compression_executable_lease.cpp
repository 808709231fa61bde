/*
 * Pins a tool's executable by an open descriptor and its recorded file status, so that later steps
 * can tell whether the file was swapped or edited. Capturing opens the path, compares it with the
 * planned revision, hashes the content through the descriptor and repeats the status checks; only
 * then is a lease made. Before a launch the descriptor and the path are compared with the stored
 * identity again, and once a process runs, its image can be compared with the same device and
 * inode.
 */
#include "media_compression/pdf_compression_executable_lease.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace media_compression {

namespace {

using Identity = PDFCompressionExecutableLease::Identity;

// Executables are ELF files here; a script, whose interpreter the lease
// could not pin, is refused.
constexpr std::array<unsigned char, 4> kExecutableMagic = {0x7f, 'E', 'L', 'F'};

Identity identityOf(const struct stat& status) {
    Identity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::int64_t>(status.st_size);
    identity.mode = static_cast<std::uint32_t>(status.st_mode);
    identity.linkCount = static_cast<std::uint64_t>(status.st_nlink);
    identity.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    // The change time also moves on writes and metadata edits after which the modification time
    // was set back, so it shows edits that the modification time alone would hide.
    identity.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    // The status holds no generation number, so a constant keeps this field from making two
    // identities differ.
    identity.generation = 0;
    return identity;
}

std::optional<Identity> identityOfDescriptor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return identityOf(status);
}

// The path's own status: a final symbolic link is not followed.
std::optional<Identity> identityOfPath(const std::string& path) {
    struct stat status {};
    // A link put in place of the file yields the link's own inode here, so it cannot equal the
    // identity taken from the descriptor.
    if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityOf(status);
}


// Reports a mismatch found before the content is hashed; changedWhileBinding covers the digest
// comparison and the checks after it.
PDFCompressionProcessorError changedAfterPlanning(const std::string& tool) {
    return PDFCompressionProcessorError::processFailed(tool + " executable changed after planning");
}

PDFCompressionProcessorError changedWhileBinding(const std::string& tool) {
    return PDFCompressionProcessorError::processFailed(tool + " executable changed while binding");
}

PDFCompressionProcessorError changedBeforeLaunch() {
    return PDFCompressionProcessorError::processFailed("Bound PDF executable changed before launch");
}

// The revision carries one nanosecond count, so seconds and nanoseconds are joined first: 5 s and
// 20 ns become 5,000,000,020. Besides having the planned device, inode, size and time, the file
// must be regular, have at least one execute bit, stay within the size cap and still have a link,
// which a deleted but open file lacks.
bool matchesRevision(const Identity& identity, const PDFCompressionContentRevision& revision) {
    constexpr std::uint32_t anyExecuteBit = S_IXUSR | S_IXGRP | S_IXOTH;
    const std::int64_t modification = identity.modifiedSeconds * 1'000'000'000 + identity.modifiedNanoseconds;
    return S_ISREG(identity.mode) && (identity.mode & anyExecuteBit) != 0 && identity.size >= 0 &&
           identity.size <= PDFCompressionExecutableLease::maximumExecutableBytes && identity.linkCount != 0 &&
           identity.device == revision.device && identity.inode == revision.inode &&
           identity.size == revision.size && modification == revision.modificationNanoseconds;
}

}  // namespace

PDFCompressionExecutableLease::PDFCompressionExecutableLease(support::FileURL url, support::UniqueFd descriptor,
                                                             Identity identity)
    : url_(std::move(url)), descriptor_(std::move(descriptor)), identity_(identity) {}

std::shared_ptr<const PDFCompressionExecutableLease> PDFCompressionExecutableLease::capture(
    const support::FileURL& sourceURL, const PDFCompressionContentRevision& expectedRevision,
    const std::string& toolName, const std::function<void()>& afterDescriptorHash) {
    // Without a planned digest there is nothing to compare the content with, so this ends before
    // the file is opened.
    if (expectedRevision.contentDigest.empty())
        throw PDFCompressionProcessorError::processFailed(toolName + " executable identity is unavailable");
    support::throwIfCancelled();
    const support::FileURL url = sourceURL.standardized();
    const std::string path = url.path();
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting on a FIFO at that path; matchesRevision then turns away anything but a regular
    // file.
    support::UniqueFd descriptor(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (!descriptor) throw PDFCompressionProcessorError::processFailed(toolName + " executable could not be opened");

    const auto captured = identityOfDescriptor(descriptor.get());
    if (!captured) throw PDFCompressionProcessorError::failedToReadPDF();
    if (!matchesRevision(*captured, expectedRevision)) throw changedAfterPlanning(toolName);
    // The path is looked up separately from the descriptor: if the two differ, the path has come
    // to name another file since the open.
    const auto atPath = identityOfPath(path);
    if (!atPath) throw PDFCompressionProcessorError::failedToReadPDF();
    if (*atPath != *captured) throw changedAfterPlanning(toolName);
    if (!hasExecutableMagic(descriptor.get())) throw changedAfterPlanning(toolName);

    // Reading through the descriptor means that a rename over the path cannot mix another file's
    // bytes into the hash.
    const std::string contentDigest = digest(descriptor.get(), captured->size);
    // Lets the caller act in the gap between the hash and the final status comparisons.
    if (afterDescriptorHash) afterDescriptorHash();
    if (contentDigest != expectedRevision.contentDigest) throw changedWhileBinding(toolName);

    // The digest says nothing of edits made behind the read position, so the descriptor and the
    // path are both compared with the first status once more.
    const auto heldAfter = identityOfDescriptor(descriptor.get());
    if (!heldAfter) throw PDFCompressionProcessorError::failedToReadPDF();
    if (*heldAfter != *captured) throw changedWhileBinding(toolName);
    const auto pathAfter = identityOfPath(path);
    if (!pathAfter) throw PDFCompressionProcessorError::failedToReadPDF();
    if (*pathAfter != *captured) throw changedWhileBinding(toolName);

    return std::make_shared<const PDFCompressionExecutableLease>(url, std::move(descriptor), *captured);
}

// Throws unless the held descriptor and the path both still show the captured identity; a failed
// status call counts as a change. Only status fields are compared, the content is not hashed
// again.
void PDFCompressionExecutableLease::verify() const {
    const auto held = identityOfDescriptor(descriptor_.get());
    if (!held || *held != identity_) throw changedBeforeLaunch();
    const auto atPath = identityOfPath(url_.path());
    if (!atPath || *atPath != identity_) throw changedBeforeLaunch();
}

// False also covers a process whose image could not be read, so it does not prove that another
// file is running; endedWithoutImage tells the finished case apart.
bool PDFCompressionExecutableLease::mappedExecutableIdentity(pid_t pid) const {
    const ProcessImage image = imageOf(pid);
    return image.found && image.device == identity_.device && image.inode == identity_.inode;
}

bool PDFCompressionExecutableLease::endedWithoutImage(pid_t pid) { return imageOf(pid).ended; }

PDFCompressionExecutableLease::ProcessImage PDFCompressionExecutableLease::imageOf(pid_t pid) {
    // The exe link names the file the kernel executes, with the device and
    // inode fstat shows; the memory map would show an overlay's lower layer.
    // Every thread has the link, but only while it holds the process's
    // memory: a main thread that ended before the others has none, and a
    // thread past that point of its exit runs no code of any file.
    ProcessImage image;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* listing = ::opendir(tasks.c_str());
    if (listing == nullptr) return image;
    bool unreadable = false;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        struct stat status {};
        // stat follows the link, so the result describes the executable and not the link. The
        // threads of a process share its memory, which makes the first readable link enough.
        if (::stat((tasks + "/" + entry->d_name + "/exe").c_str(), &status) == 0) {
            image.found = true;
            image.device = static_cast<std::uint64_t>(status.st_dev);
            image.inode = static_cast<std::uint64_t>(status.st_ino);
            break;
        }
        // A thread that ended between the listing and the look has no
        // folder left: that is no image either.
        if (errno != ENOENT) unreadable = true;
    }
    ::closedir(listing);
    // One link that fails for a reason other than ENOENT, such as EACCES, keeps this false,
    // because a live thread may be behind it.
    image.ended = !image.found && !unreadable;
    return image;
}

bool PDFCompressionExecutableLease::hasExecutableMagic(int descriptor) {
    std::array<unsigned char, 4> head{};
    std::size_t filled = 0;
    while (filled < head.size()) {
        // pread leaves the descriptor's own position alone, and the loop gathers short reads until
        // all four bytes are in. A file that ends sooner throws instead of returning false.
        const ssize_t n = ::pread(descriptor, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw PDFCompressionProcessorError::failedToReadPDF();
        filled += static_cast<std::size_t>(n);
    }
    return head == kExecutableMagic;
}

std::string PDFCompressionExecutableLease::digest(int descriptor, std::int64_t byteCount,
                                                  const std::function<void()>& beforeChunk) {
    if (byteCount < 0) throw PDFCompressionProcessorError::failedToReadPDF();
    support::Sha256 hasher;
    std::vector<char> buffer(hashChunkBytes);
    std::int64_t offset = 0;
    while (offset < byteCount) {
        support::throwIfCancelled();
        // Skipped before the first chunk, but called again when an interrupted read is retried,
        // since the retry passes through here.
        if (offset > 0 && beforeChunk) beforeChunk();
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(byteCount - offset,
                                                                            static_cast<std::int64_t>(buffer.size())));
        const ssize_t n = ::pread(descriptor, buffer.data(), wanted, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes before byteCount is reached means that the file shrank, which is treated like
        // a read error.
        if (n <= 0) throw PDFCompressionProcessorError::failedToReadPDF();
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    // The file must end where the revision says: one more byte means it grew.
    char extra = 0;
    ssize_t n = 0;
    do n = ::pread(descriptor, &extra, 1, static_cast<off_t>(byteCount));
    while (n < 0 && errno == EINTR);
    if (n != 0) throw PDFCompressionProcessorError::failedToReadPDF();
    return hasher.finishHex();
}

}  // namespace media_compression
