/*
 * Finds or creates a private root folder on the same device as a given path and returns its URL.
 * The container is the parent of a temporary replacement folder or, if that cannot be opened, the
 * process's temporary folder. A file lock in the container is held while the root is created,
 * proven, repaired and swept, so processes using the same lock take turns. A root counts as proven
 * when its marker holds the exact expected bytes; an incomplete one is emptied and marked again,
 * and an unrecognised one is renamed aside with its contents.
 */
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "media_compression/pdf_compression_item_replacement_directory.hpp"
#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/paths.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"

namespace media_compression {

namespace Root = PDFCompressionPrivateArtifactRoot;
using Root::FileIdentity;

namespace {

// O_NOFOLLOW guards the last path component only; links in earlier components are still followed.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
constexpr int kMaximumListedNames = 4096;

[[noreturn]] void failCreatingOutput() { throw PDFCompressionProcessorError::failedToCreateOutput(); }

// An empty result means the type is unknown. The root proof then asks for the usual two links,
// while the container check refuses to go on.
std::optional<long> fileSystemTypeOf(int folder, const Root::FileSystemTypeReader& reader) {
    if (reader) return reader(folder);
    struct statfs status {};
    if (::fstatfs(folder, &status) != 0) return std::nullopt;
    return static_cast<long>(status.f_type);
}

bool isPrivateFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1 &&
           (status.st_mode & 07777) == 0600;
}

int defaultContainerOpener(const std::string& path) {
    return support::openatCloexec(AT_FDCWD, path.c_str(), kDirectoryFlags);
}

// The process's temporary folder, taken only when it is as private as a
// container must be and lies on the source's device.
support::UniqueFd temporaryFolderContainer(std::uint64_t device, const Root::ContainerOpener& opener,
                                           std::string& path) {
    const char* configured = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR are treated alike. A shared /tmp with mode 1777 is refused
    // below, since 01777 & 077 is not zero. The chosen path goes back to the caller, who builds
    // the root path from it.
    path = configured != nullptr && configured[0] != '\0' ? configured : "/tmp";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0 || static_cast<std::uint64_t>(status.st_dev) != device)
        failCreatingOutput();
    support::UniqueFd container(opener(path));
    if (!container) failCreatingOutput();
    return container;
}

// Step 8's proof of an opened root.
support::UniqueFd openAndProveRoot(int container, const std::string& name, std::uint64_t device,
                                   const Root::FileSystemTypeReader& fileSystemType) {
    support::UniqueFd root(support::openatCloexec(container, name.c_str(), kDirectoryFlags));
    if (!root) failCreatingOutput();
    struct stat status {};
    if (::fstat(root.get(), &status) != 0) failCreatingOutput();
    // btrfs counts one link for every folder.
    const auto type = fileSystemTypeOf(root.get(), fileSystemType);
    // Elsewhere a folder normally has at least two links, its name in the parent and its own "."
    // entry. An unknown type gets the stricter bound.
    const nlink_t minimumLinks = type && *type == Root::btrfsMagic ? 1 : 2;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink < minimumLinks ||
        (status.st_mode & 07777) != 0700 || static_cast<std::uint64_t>(status.st_dev) != device)
        failCreatingOutput();
    // The checks above cover the open folder. This one shows that the name still leads to it,
    // which matters because the final result is a path.
    struct stat named {};
    if (::fstatat(container, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(named.st_dev) != device || named.st_ino != status.st_ino)
        failCreatingOutput();
    return root;
}

}  // namespace

// The name must be a single path component, since it is joined to the container: ".." or a slash
// would lead out of it. The limit of 128 counts bytes.
std::string PDFCompressionPrivateArtifactNamespace::validated(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 128 || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        failCreatingOutput();
    return std::string(name);
}

bool Root::writeAndSyncRootMarker(int descriptor, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    // True means the bytes have been synced as well as written. The folder entry needs a sync of
    // its own, which the caller does.
    return support::systemCalls().fsync(descriptor) == 0;
}

support::UniqueFd Root::openBootstrapLock(int container, std::uint64_t device, const std::string& name) {
    // The lock file is created on first use and opened again later. It is not deleted here, so
    // later callers lock the same inode.
    support::UniqueFd lock(support::openatCloexec(container, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
    if (!lock) failCreatingOutput();
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0 || !isPrivateFile(status) ||
        static_cast<std::uint64_t>(status.st_dev) != device)
        failCreatingOutput();
    int locked = 0;
    do {
        // Blocks until another holder lets go. The lock belongs to the open file, so closing the
        // returned descriptor releases it.
        locked = ::flock(lock.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) failCreatingOutput();
    return lock;
}

bool Root::verifyRootMarker(int root) {
    const support::UniqueFd marker(
        support::openatCloexec(root, std::string(rootMarkerName).c_str(), O_RDONLY | O_NOFOLLOW));
    if (!marker) return false;
    struct stat status {};
    // The size must match exactly, so a marker with extra bytes after the right text fails before
    // anything is read.
    if (::fstat(marker.get(), &status) != 0 || !isPrivateFile(status) ||
        status.st_size != static_cast<off_t>(rootMarker.size()))
        return false;
    std::string bytes(rootMarker.size(), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pread(marker.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return bytes == rootMarker;
}

// Repairs a root whose creation stopped before its marker was complete. True means the folder is
// now empty and ready for a new marker; anything beyond one short marker is left alone.
bool Root::recoverIncompleteRoot(int root, std::uint64_t device) {
    const auto names = directoryEntryNames(root, kMaximumListedNames);
    if (!names) return false;
    if (names->empty()) return true;
    const std::string marker(rootMarkerName);
    if (names->size() != 1 || names->front() != marker) return false;
    struct stat status {};
    if (::fstatat(root, marker.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !isPrivateFile(status) ||
        static_cast<std::uint64_t>(status.st_dev) != device || status.st_size < 0 ||
        status.st_size >= static_cast<off_t>(rootMarker.size()))
        return false;
    if (!removeFileIfIdentity(root, marker, identityFromStat(status))) return false;
    // Listed again because something may have been added while the marker was being removed.
    const auto after = directoryEntryNames(root, kMaximumListedNames);
    return after && after->empty();
}

// Moves the folder to a unique name instead of deleting it, so contents that cannot be vouched for
// survive.
void Root::setAsideUnverifiableRoot(const std::string& name, FileIdentity identity, int container) {
    const std::string setAside = name + ".unverified-" + support::UUID::random().text();
    if (identityAt(container, name) != identity) failCreatingOutput();
    if (support::renameExclusive(container, name, container, setAside) != 0) failCreatingOutput();
    // If the rename caught a different folder from the one checked, an attempt is made to move it
    // back, and the call fails either way.
    if (identityAt(container, setAside) != identity) {
        support::renameExclusive(container, setAside, container, name);
        failCreatingOutput();
    }
}

void Root::createRootMarker(int root, const RootMarkerWriter& writer) {
    const std::string name(rootMarkerName);
    // O_EXCL refuses an existing marker, so the root has to be emptied first; a half-written
    // marker is never continued.
    support::UniqueFd marker(support::openatCloexec(root, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!marker) failCreatingOutput();
    // Taken before writing so that, if the write fails, the cleanup below removes this very file
    // and not another one under the same name.
    const auto identity = identityOf(marker.get());
    if (!identity) failCreatingOutput();
    const bool written = writer ? writer(marker.get(), rootMarker) : writeAndSyncRootMarker(marker.get(), rootMarker);
    marker.reset();
    if (written) return;
    if (identityAt(root, name) == identity) removeFileIfIdentity(root, name, *identity);
    failCreatingOutput();
}

// Undoes a creation as far as it can. Failures are not reported, and a folder that holds anything
// besides the marker stays in place.
void Root::rollbackCreatedRoot(FileIdentity identity, int rootFD, int parentFD, const std::string& name) {
    const std::string marker(rootMarkerName);
    const auto names = directoryEntryNames(rootFD, kMaximumListedNames);
    if (names && names->size() == 1 && names->front() == marker) {
        struct stat status {};
        // Full length is accepted here, unlike in the recovery of an incomplete root, because
        // creation can also fail after the marker is complete, for instance when the root is
        // synced.
        if (::fstatat(rootFD, marker.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && isPrivateFile(status) &&
            status.st_size >= 0 && status.st_size <= static_cast<off_t>(rootMarker.size()))
            removeFileIfIdentity(rootFD, marker, identityFromStat(status));
    }
    const auto after = directoryEntryNames(rootFD, kMaximumListedNames);
    if (after && after->empty() && identityAt(parentFD, name) == identity)
        removeDirectoryIfIdentity(parentFD, name, identity);
}

void Root::removeBootstrapDirectory(const support::FileURL& directory, const BootstrapRemovalHook& mutationHook) {
    const std::string path = directory.path();
    const support::UniqueFd parent(
        support::openatCloexec(AT_FDCWD, support::deletingLastPathComponent(path).c_str(), kDirectoryFlags));
    if (!parent) failCreatingOutput();
    const std::string name = support::lastPathComponent(path);
    const support::UniqueFd folder(support::openatCloexec(parent.get(), name.c_str(), kDirectoryFlags));
    if (!folder) failCreatingOutput();
    const auto identity = identityOf(folder.get());
    // Both lookups must agree before anything is removed: the open folder is the one listed, while
    // the removal works by name.
    if (!identity || identityAt(parent.get(), name) != identity) failCreatingOutput();
    if (mutationHook) mutationHook(directory);
    const auto names = directoryEntryNames(folder.get(), kMaximumListedNames);
    // A folder that is not empty is left in place without an error.
    if (names && names->empty()) removeDirectoryIfIdentity(parent.get(), name, *identity);
}

support::FileURL Root::url(const support::FileURL& appropriateFor, const std::optional<std::string>& rootNamespace,
                           const RootMarkerWriter& rootMarkerWriter, const BootstrapRemovalHook& bootstrapRemovalHook,
                           const ContainerOpener& containerOpener, const Root::FileSystemTypeReader& fileSystemType) {
    const std::string name =
        PDFCompressionPrivateArtifactNamespace::validated(rootNamespace ? *rootNamespace : std::string(
                                                                              PDFCompressionPrivateArtifactNamespace::defaultName));
    const std::string source = support::standardizedPath(appropriateFor.path());
    struct stat status {};
    // A folder is its own base, and anything else, including a path that does not exist, uses its
    // parent: "/data/in.pdf" gives "/data".
    const std::string base = ::lstat(source.c_str(), &status) == 0 && S_ISDIR(status.st_mode)
                                 ? source
                                 : support::deletingLastPathComponent(source);
    // Read again for the base, because the status above may describe the source file or be
    // unfilled. Its device is the one the root must lie on.
    if (::lstat(base.c_str(), &status) != 0) failCreatingOutput();
    const auto device = static_cast<std::uint64_t>(status.st_dev);

    // This folder serves to locate a container on the right device. Its parent becomes the
    // container, and the folder itself is removed again below.
    const std::string item = itemReplacementDirectory(base, device);
    const ContainerOpener opener = containerOpener ? containerOpener : ContainerOpener(defaultContainerOpener);
    std::string containerPath = support::deletingLastPathComponent(item);
    support::UniqueFd container(opener(containerPath));
    if (container) {
        try {
            // With the container open, a failed removal ends the call. In the fallback branch the
            // same failure is ignored.
            removeBootstrapDirectory(support::FileURL::fromPath(item, true), bootstrapRemovalHook);
        } catch (...) {
            container.reset();
            throw;
        }
    } else {
        try {
            removeBootstrapDirectory(support::FileURL::fromPath(item, true), bootstrapRemovalHook);
        } catch (...) {
            // The container is given up either way.
        }
        container = temporaryFolderContainer(device, opener, containerPath);
    }
    const auto type = fileSystemTypeOf(container.get(), fileSystemType);
    // An unreadable type is refused just like a listed one, because its suitability cannot be
    // established.
    if (!type || isRefusedFileSystem(*type)) failCreatingOutput();

    // Taken before the root is created or examined, so another process using this lock cannot see
    // a root without its marker and set it aside.
    support::UniqueFd lock = openBootstrapLock(container.get(), device, std::string(bootstrapLockName));
    // Remembers whether this call made the folder, which later decides whether a failure may
    // remove it.
    bool created = ::mkdirat(container.get(), name.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) failCreatingOutput();
    support::UniqueFd root = openAndProveRoot(container.get(), name, device, fileSystemType);
    // The tests stop at the first success. A verified root is used as it is, a recovered one is
    // now empty and gets its marker below, and whatever passes neither test is set aside.
    if (!created && !verifyRootMarker(root.get()) && !recoverIncompleteRoot(root.get(), device)) {
        const auto identity = identityOf(root.get());
        root.reset();
        if (!identity) failCreatingOutput();
        setAsideUnverifiableRoot(name, *identity, container.get());
        // Here an existing folder is an error too, since the name was freed a moment ago while the
        // lock was held.
        if (::mkdirat(container.get(), name.c_str(), 0700) != 0) failCreatingOutput();
        root = openAndProveRoot(container.get(), name, device, fileSystemType);
        created = true;
    }
    if (!verifyRootMarker(root.get())) {
        // A root that was there before must be empty before a marker is created; one recovered
        // above passes at once.
        if (!created && !recoverIncompleteRoot(root.get(), device)) failCreatingOutput();
        try {
            createRootMarker(root.get(), rootMarkerWriter);
            // The marker is read back from disk, and syncing the folder makes its directory entry
            // durable as well.
            if (!verifyRootMarker(root.get()) || support::systemCalls().fsync(root.get()) != 0) failCreatingOutput();
        } catch (...) {
            // Rollback is limited to a folder made by this call. One that existed before stays,
            // even when writing its marker failed.
            if (created) {
                const auto identity = identityOf(root.get());
                if (identity) rollbackCreatedRoot(*identity, root.get(), container.get(), name);
            }
            throw;
        }
    }

    const std::string rootPath = support::appendingPathComponent(containerPath, name);
    // Runs while the lock is still held, so two callers do not sweep the same root at once.
    const auto outcome = sweepStaleOwnedDirectoriesOutcome(rootPath, static_cast<double>(std::time(nullptr)),
                                                           rootSweepLimit, {}, fileSystemType);
    // The descriptors and the lock are given up before the outcome is examined, so the error paths
    // below hold nothing.
    root.reset();
    lock.reset();
    container.reset();
    if (outcome == SweepOutcome::insufficientCapacity)
        throw PDFCompressionProcessorError::insufficientTemporaryCapacity();
    if (outcome == SweepOutcome::unavailable) throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    return support::FileURL::fromPath(rootPath, true);
}

}  // namespace media_compression
