#include "attachment_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_identity.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace mail_intake::attachment_file {

namespace {

using Case = MailIntakeError::Case;

constexpr std::string_view kPartPrefix = ".gmail-";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kUUIDTextLength = 36;

[[noreturn]] void conflict() { throw MailIntakeError(Case::importConflict); }
// Someone else's entry at the attachment's name: it will stand there at
// every later import as well, until the user removes it.
[[noreturn]] void foreignEntry(const Target& target) {
    throw RefusedAttachment(Case::importConflict, MessageRefusal::foreignFile, target.name);
}

std::string partName(const std::string& key, const support::UUID& id) {
    return std::string(kPartPrefix) + key + "." + id.text() + std::string(kPartSuffix);
}

bool isLowercaseHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Exactly ".gmail-<key>.<UUID>.part", the key 64 lowercase hexadecimal
// digits and the UUID in the form this program writes; the key, or nothing
// for any other name.
std::optional<std::string_view> partKey(std::string_view name) {
    constexpr std::size_t kKeyLength = 64;
    if (!name.starts_with(kPartPrefix) || !name.ends_with(kPartSuffix)) return std::nullopt;
    const std::string_view middle =
        name.substr(kPartPrefix.size(), name.size() - kPartPrefix.size() - kPartSuffix.size());
    if (middle.size() != kKeyLength + 1 + kUUIDTextLength || middle[kKeyLength] != '.') return std::nullopt;
    const std::string_view key = middle.substr(0, kKeyLength);
    const std::string_view uuid = middle.substr(kKeyLength + 1);
    const auto id = support::UUID::parse(uuid);
    if (!isLowercaseHex(key) || !id || id->text() != uuid) return std::nullopt;
    return key;
}

// Removes the hidden files in the folder that `leftover` picks by name and
// status: regular files only, never followed through a link. One that
// cannot be removed stays for a later try.
template <typename Pick>
void removeHiddenFiles(const std::string& folder, const Pick& leftover) {
    support::UniqueFd folderFd(support::openCloexec(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folderFd) return;
    support::UniqueFd listingFd(::fcntl(folderFd.get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = listingFd ? ::fdopendir(listingFd.get()) : nullptr;
    if (listing == nullptr) return;
    listingFd.release();
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (partKey(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    const auto& calls = support::systemCalls();
    for (const auto& name : names) {
        struct stat status {};
        if (calls.statAt(folderFd.get(), name.c_str(), status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            leftover(*partKey(name), status))
            calls.unlinkAt(folderFd.get(), name.c_str(), 0);
    }
}

// Hidden files of the same attachment that a killed import left behind.
void removeLeftovers(const std::string& folder, const std::string& key) {
    removeHiddenFiles(folder, [&](std::string_view found, const struct stat&) { return found == key; });
}

enum class Examination { absent, identical };

// The entry at the target's name, examined through one descriptor that
// never follows a link nor waits on a FIFO. Only an entry proven to be
// someone else's refuses the attachment: one that is no regular file, a
// regular file of another size, one this user may not read, or one whose
// bytes were read in full and differ. An examination that fails (too many
// open files, an I/O error, no memory) proves nothing and fails this import
// as a failed write does; the next pass tries again.
Examination examine(const Target& target, const std::string& path, std::size_t size, const std::string& digest) {
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) return Examination::absent;
        // A link (ELOOP) or a socket (ENXIO) cannot be opened so; its own
        // status shows what it is. A file this user may not read is none
        // the import wrote, and stays unreadable at every later pass.
        const auto status = support::lstatPath(path);
        if (status && (!S_ISREG(status->st_mode) || error == EACCES || error == EPERM)) foreignEntry(target);
        conflict();
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) conflict();
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) != size) foreignEntry(target);
    support::FileDigest found;
    try {
        found = support::sha256OfDescriptor(fd.get());
    } catch (const support::Error&) {
        conflict();
    }
    // Fewer or more bytes than its status gave: it changed while read.
    if (found.bytesRead != size) conflict();
    if (found.hex != digest) foreignEntry(target);
    return Examination::identical;
}

// The hidden file this call created. Whatever way the call leaves, the file
// goes, unless it was renamed to its final name; it is unlinked only while
// its name still leads to this very file.
class PartFile {
public:
    PartFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
        // Without its identity the file cannot be proven ours later: it
        // stays, hidden, for the next import to remove.
        struct stat status {};
        if (::fstat(fd, &status) != 0) conflict();
        identity_ = support::fileIdentityText(status);
    }
    ~PartFile() {
        if (kept_) return;
        const auto status = support::lstatPath(path_);
        if (status && support::fileIdentityText(*status) == identity_)
            support::systemCalls().unlinkAt(AT_FDCWD, path_.c_str(), 0);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    support::UniqueFd fd_;
    std::string identity_;
    bool kept_ = false;
};

void writeAll(int fd, std::string_view data, std::stop_token stop,
              const std::function<void(ImportCrashPoint)>& reach) {
    const std::size_t half = data.size() / 2;
    std::size_t written = 0;
    bool halfReported = false;
    while (written < data.size()) {
        if (stop.stop_requested()) throw support::CancellationError();
        // The first half ends at a write of its own, so that a crash seam
        // sees it there.
        const std::size_t end = written < half ? half : data.size();
        const ssize_t n = ::write(fd, data.data() + written, end - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) conflict();
        written += static_cast<std::size_t>(n);
        if (!halfReported && written >= half) {
            halfReported = true;
            if (reach) reach(ImportCrashPoint::halfWritten);
        }
    }
}

}  // namespace

void requireNoSymbolicLink(const std::string& standardizedFolder) {
    std::string prefix;
    for (const auto& component : support::pathComponents(standardizedFolder)) {
        prefix = prefix.empty() ? component : support::appendingPathComponent(prefix, component);
        const auto status = support::lstatPath(prefix);
        if (!status) {
            if (errno == ENOENT) return;
            throw MailIntakeError(Case::invalidResponse);
        }
        if (S_ISLNK(status->st_mode)) throw MailIntakeError(Case::invalidResponse);
    }
}

void place(const Target& target, std::string_view data, const std::string& digest, std::stop_token stop,
           const std::function<void(ImportCrashPoint)>& reach) {
    removeLeftovers(target.folder, target.key);
    const std::string finalPath = support::appendingPathComponent(target.folder, target.name);
    if (examine(target, finalPath, data.size(), digest) == Examination::identical) return;

    const std::string hiddenPath =
        support::appendingPathComponent(target.folder, partName(target.key, support::UUID::random()));
    const int fd = support::openCloexec(hiddenPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) conflict();
    PartFile part(hiddenPath, fd);
    // The mode is exact whatever the umask: only the owner reads an invoice.
    if (::fchmod(part.fd(), 0600) != 0) conflict();
    writeAll(part.fd(), data, stop, reach);
    if (support::systemCalls().fsync(part.fd()) != 0) conflict();
    if (reach) reach(ImportCrashPoint::fileSynced);

    const int renamed = support::renameExclusive(part.path(), finalPath);
    if (renamed == 0) {
        part.keep();
        if (reach) reach(ImportCrashPoint::renamed);
        return;
    }
    if (renamed != EEXIST) conflict();
    // Someone else's entry took the name meanwhile; ours goes with `part`.
    if (examine(target, finalPath, data.size(), digest) != Examination::identical) conflict();
}

void removeStaleParts(const std::string& folder, std::chrono::system_clock::time_point now) {
    const auto owner = ::geteuid();
    removeHiddenFiles(folder, [&](std::string_view, const struct stat& status) {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        return status.st_uid == owner && modified + kStalePartAge <= now;
    });
}

bool isVacant(const std::string& folder, const std::string& name) {
    return !support::lstatPath(support::appendingPathComponent(folder, name)) && errno == ENOENT;
}

void syncFolder(const std::string& folder) {
    support::UniqueFd fd(support::openCloexec(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd || support::systemCalls().fsync(fd.get()) != 0) conflict();
}

}  // namespace mail_intake::attachment_file
