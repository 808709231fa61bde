/*
 * Unpacks a downloaded release into a staging folder beside the install, checks it, and trades it
 * for the installed folder. StagingFolder::create comes first, then the archive is written to the
 * file from createArchive, unpackRelease fills and checks "tree", and exchangeInstall swaps the
 * two folders, which leaves the old install in staging. removeTree and removeLeftovers clear
 * staging folders away. Rejected content raises packageInvalid; a failed staging or exchange step
 * raises installFailed or exchangeUnsupported.
 */
#include "app_updater/release_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "app_updater/update_error.hpp"
#include "support/entry_exchange.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"

namespace app_updater {
namespace {

constexpr std::size_t kArchiveBlockBytes = 1 << 16;

[[noreturn]] void refuse() { throw UpdateError(UpdateFailure::packageInvalid); }
[[noreturn]] void failInstall() { throw UpdateError(UpdateFailure::installFailed); }

struct ReadDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriteDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

// Empty and "." parts are dropped, so "a//./b/" gives a and b. The views point into the text of
// `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// A name inside the release folder: relative, no "..", below "Vaderuzuze".
std::vector<std::string_view> releaseName(const char* name) {
    if (!name || *name == '\0' || *name == '/') refuse();
    std::vector<std::string_view> parts = components(name);
    if (parts.empty() || parts.front() != kInstallFolderName) refuse();
    for (std::string_view part : parts)
        if (part == "..") refuse();
    return parts;
}

// A link's target, read from the link's own folder, may not leave the
// release folder at any step.
void checkLinkTarget(const std::vector<std::string_view>& linkName, const char* target) {
    if (!target || *target == '\0' || *target == '/') refuse();
    std::size_t depth = linkName.size() - 1;  // the link's folder, "Vaderuzuze" being 1
    for (std::string_view part : components(target)) {
        // For the link Vaderuzuze/bin/x the depth starts at 2: "../lib/y" goes 1, 2, 3 and passes,
        // while "../../y" meets its second ".." at 1 and is refused.
        if (part == "..") {
            if (depth <= 1) refuse();
            --depth;
        } else {
            ++depth;
        }
    }
}

// Opens a path below `folder` one name at a time, never through a link.
support::UniqueFd openBelow(int folder, std::string_view path, int lastFlags) {
    const std::vector<std::string_view> parts = components(path);
    // Starts from a duplicate, so the caller keeps `folder`; an empty path returns that duplicate.
    // A failed openat ends the loop, and the caller has to test the result.
    support::UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; current && i < parts.size(); ++i) {
        const std::string name(parts[i]);
        const bool last = i + 1 == parts.size();
        const int flags = (last ? lastFlags : O_RDONLY | O_DIRECTORY) | O_CLOEXEC | O_NOFOLLOW;
        current = support::UniqueFd(::openat(current.get(), name.c_str(), flags));
    }
    return current;
}

// The tree must hold a regular ELF program and a marker equal to the feed's version and build, so
// an archive of another release is refused even when its digest matched.
void checkReleaseTree(int tree, const FeedItem& item) {
    support::UniqueFd program = openBelow(tree, std::string(kInstallFolderName) + "/" + kProgramPath,
                                          O_RDONLY | O_NONBLOCK);
    struct stat status {};
    if (!program || ::fstat(program.get(), &status) != 0 || !S_ISREG(status.st_mode)) refuse();
    std::array<char, 4> magic{};
    // The literal is split because "E" is a hex digit and would be read as part of the \x7f
    // escape.
    if (::pread(program.get(), magic.data(), magic.size(), 0) != static_cast<ssize_t>(magic.size()) ||
        std::string_view(magic.data(), magic.size()) != std::string_view("\x7f" "ELF", 4))
        refuse();
    support::UniqueFd release = openBelow(tree, kInstallFolderName, O_RDONLY | O_DIRECTORY);
    if (!release) refuse();
    const auto marker = readMarker(release.get());
    if (!marker || *marker != InstallMarker{item.version, item.build}) refuse();
}

// `bytes` runs on across the entries of one archive, so the limit holds for the sum of the blocks
// read, whatever sizes the headers declare. A failed read counts as a bad package, a failed write
// as a failed install.
void copyData(archive* reader, archive* writer, std::uint64_t& bytes) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return;
        if (status != ARCHIVE_OK) refuse();
        bytes += size;
        if (bytes > kMaximumReleaseBytes) refuse();
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) failInstall();
    }
}

// Runs on a thread of its own whose working folder is the tree: the disk
// writer takes names relative to the working folder, and only relative
// names are let through.
void extract(int archiveDescriptor, int tree, const std::function<void()>& onEntry) {
    // The working folder belongs to the whole process until unshare gives this thread its own;
    // without that, fchdir would move the other threads too.
    if (::unshare(CLONE_FS) != 0 || ::fchdir(tree) != 0) failInstall();
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) throw std::bad_alloc();
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // With ARCHIVE_EXTRACT_PERM the modes set below are applied as they stand, not cut by the
    // umask. No owner flag is given, so the archive's owners are not restored.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                       ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    if (archive_read_open_fd(reader.get(), archiveDescriptor, kArchiveBlockBytes) != ARCHIVE_OK) refuse();

    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) refuse();
        if (++entries > kMaximumReleaseEntries) refuse();
        const std::vector<std::string_view> name = releaseName(archive_entry_pathname(entry));
        if (archive_entry_hardlink(entry)) refuse();
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            checkLinkTarget(name, archive_entry_symlink(entry));
        } else if (type == AE_IFDIR) {
            archive_entry_set_perm(entry, 0755);
        } else if (type == AE_IFREG) {
            // File modes shrink to two: 0750 or 04711 becomes 0755 and 0600 becomes 0644, so
            // setuid bits are dropped.
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644);
            if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
                const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
                // Refuses on the declared size before any of the file is written. The subtraction
                // cannot wrap, as copyData throws once `bytes` passes the limit.
                if (size > kMaximumReleaseBytes - bytes) refuse();
            }
        } else {
            refuse();
        }
        archive_entry_acl_clear(entry);
        archive_entry_xattr_clear(entry);
        archive_entry_set_fflags(entry, 0, 0);
        if (onEntry) onEntry();
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) refuse();
        if (type == AE_IFREG) copyData(reader.get(), writer.get(), bytes);
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) failInstall();
    }
    // The disk writer leaves some folder modes and times for the close, and the deleter would drop
    // an error, so the close is explicit.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) failInstall();
}

// nftw takes no context; each walk only touches what it is handed.
int openFolderUp(const char* path, const struct stat* status, int kind, FTW*) {
    // Deleting a name needs write and search rights on its folder, so a 0555 folder becomes 0755
    // before removeEntry's walk.
    if (kind == FTW_D && (status->st_mode & S_IRWXU) != S_IRWXU) ::chmod(path, (status->st_mode & 07777) | S_IRWXU);
    return 0;
}

int removeEntry(const char* path, const struct stat*, int kind, FTW*) {
    if (kind == FTW_DP || kind == FTW_D || kind == FTW_DNR) ::rmdir(path);
    else ::unlink(path);
    return 0;
}

}  // namespace

// The folder lies in the install's parent because an exchange works only within one file system.
// mkdir fails on an existing name, so a folder already there is not reused.
StagingFolder StagingFolder::create(const InstallRoot& install) {
    const std::string path = install.parent + "/" + std::string(kStagingPrefix) + support::UUID::random().text();
    if (::mkdir(path.c_str(), 0700) != 0) failInstall();
    support::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder || ::mkdirat(folder.get(), "tree", 0700) != 0) {
        removeTree(path);
        failInstall();
    }
    return StagingFolder(path, std::move(folder));
}

support::UniqueFd StagingFolder::createArchive() const {
    support::UniqueFd file(
        ::openat(folder_.get(), "archive", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) failInstall();
    return file;
}

void unpackRelease(int archive, const StagingFolder& staging, const FeedItem& item,
                   const std::function<void()>& onEntry) {
    support::UniqueFd tree(::openat(staging.descriptor(), "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!tree || ::lseek(archive, 0, SEEK_SET) != 0) failInstall();
    std::exception_ptr failure;
    // extract changes its working folder, hence a thread of its own. An exception leaving a thread
    // would end the process, so it travels in `failure`, which is read only after the join.
    std::thread worker([&] {
        try {
            extract(archive, tree.get(), onEntry);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    // The new files are flushed to disk before exchangeInstall can make them the install;
    // otherwise a power cut could leave a half-written program in place.
    if (::syncfs(tree.get()) != 0) failInstall();
    checkReleaseTree(tree.get(), item);
}

void exchangeInstall(const InstallRoot& install, const StagingFolder& staging) {
    support::UniqueFd parent(::open(install.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    support::UniqueFd tree(::openat(staging.descriptor(), "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!parent || !tree) failInstall();
    if (const int error = support::exchangeEntries(parent.get(), kInstallFolderName, tree.get(), kInstallFolderName)) {
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) throw UpdateError(UpdateFailure::exchangeUnsupported);
        failInstall();
    }
    // The exchange is done; a failing sync cannot undo it, only delay it.
    support::systemCalls().fsync(parent.get());
    support::systemCalls().fsync(tree.get());
}

// The first walk opens folders up, the second deletes depth first, so that a folder's contents go
// before the folder. Links are removed, not followed, and other mounts are not entered. Failures
// go unreported.
void removeTree(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::nftw(path.c_str(), &openFolderUp, 16, FTW_PHYS | FTW_MOUNT);
    ::nftw(path.c_str(), &removeEntry, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
}

void removeLeftovers(const InstallRoot& install) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(install.parent.c_str()), &::closedir);
    if (!listing) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing.get()))
        if (std::string_view(entry->d_name).starts_with(kStagingPrefix)) leftovers.emplace_back(entry->d_name);
    const uid_t user = ::geteuid();
    for (const std::string& name : leftovers) {
        const std::string path = install.parent + "/" + name;
        struct stat status {};
        // Only real folders of the running user go; a file or link that carries the prefix stays.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != user) continue;
        removeTree(path);
    }
}

}  // namespace app_updater
