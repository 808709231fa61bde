#include "document_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document_filing/document_hash.hpp"
#include "document_filing/filed_file_identity.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "leftover_staging.hpp"
#include "posix_failure.hpp"
#include "recorded_document.hpp"
#include "recorded_file.hpp"
#include "staged_copy.hpp"
#include "support/entry_exchange.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/folder_identity.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"

namespace document_filing {

namespace {

// Whether bytes of this digest, standing in the place, are the document.
using IsDocument = std::function<bool(const std::string& digest)>;

// The identity the step recorded for the file it put in place.
const std::optional<std::string>& recordedIdentity(const FilingStep& step) {
    if (step.publishedFileIdentity) return step.publishedFileIdentity;
    if (step.undoQuarantineFileIdentity) return step.undoQuarantineFileIdentity;
    return step.preparedFileIdentity;
}

struct ProvenFile {
    support::FileURL url;
    std::string fingerprint;
};

// The file at `url` when it is the step's file recorded as `identity` and
// holds the digest recorded for it; anything that cannot be shown answers
// none.
std::optional<ProvenFile> provenAt(const FilingStep& step, const support::FileURL& url,
                                   const std::optional<std::string>& identity,
                                   const std::optional<std::string>& fingerprint) {
    if (!identity || !fingerprint) return std::nullopt;
    try {
        if (!checkedPathExists(url) || !recordedFileAt(step, identity, url) || DocumentHash::hash(url) != *fingerprint)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return ProvenFile{url, *fingerprint};
}

// Every file of the operation's own that holds what a copy step wrote, the
// document's own bytes first: undo would remove each of them.
std::vector<ProvenFile> ownCopies(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    std::vector<ProvenFile> copies;
    const auto add = [&copies](std::optional<ProvenFile> file) {
        if (file) copies.push_back(std::move(*file));
    };
    for (const FilingStep& step : steps) {
        if (step.kind != FilingStepKind::copy || step.state == FilingStepState::undone) continue;
        add(provenAt(step, step.destinationURL, step.publishedFileIdentity, step.expectedFingerprint));
        if (step.undoQuarantineURL)
            add(provenAt(step, *step.undoQuarantineURL, step.undoQuarantineFileIdentity, step.undoQuarantineFingerprint));
        else
            add(provenAt(step, undoQuarantineURL(step), step.publishedFileIdentity, step.expectedFingerprint));
        if (step.preparedURL)
            add(provenAt(step, *step.preparedURL, step.preparedFileIdentity, step.preparedFingerprint));
        add(provenAt(step, cleanupQuarantineURL(step), step.preparedFileIdentity, step.preparedFingerprint));
    }
    std::stable_partition(copies.begin(), copies.end(), [&operation](const ProvenFile& file) {
        return file.fingerprint == operation.sourceFingerprint;
    });
    return copies;
}

// The bytes that were approved for filing: the document's digest when the
// plan was made, and what a copy filed of it (a compressed copy's).
std::vector<std::string> approvedDigests(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    std::vector<std::string> digests{operation.sourceFingerprint};
    for (const FilingStep& step : steps)
        if (step.kind == FilingStepKind::copy) digests.push_back(step.expectedFingerprint);
    return digests;
}

bool oneOf(const std::string& digest, const std::vector<std::string>& digests) {
    return std::find(digests.begin(), digests.end(), digest) != digests.end();
}

// Whether a file of the operation's own still holds the original's approved
// bytes: a filed or staged copy of them, or the moved document where it
// lies.
bool originalHeldElsewhere(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    for (const FilingStep& step : steps)
        if (step.kind == FilingStepKind::move && step.state != FilingStepState::undone &&
            provenAt(step, step.destinationURL, step.publishedFileIdentity, step.expectedFingerprint))
            return true;
    const std::vector<ProvenFile> copies = ownCopies(operation, steps);
    return std::any_of(copies.begin(), copies.end(),
                       [&operation](const ProvenFile& copy) { return copy.fingerprint == operation.sourceFingerprint; });
}

// The one rule by which bytes standing in the document's place are the
// document, at every look of undo and discard: the original's approved
// bytes; the very bytes of the file about to go (`held`), which then stay
// in the place; and, with no file about to go, a filed copy's bytes only
// where no file of the operation's own holds the original any more (a
// compressed copy written back as the last trace of the document). A
// compressed copy in the place never lets the original go for good. The
// files holding the original are read once per rule, however often it is
// asked.
IsDocument documentRule(const FilingOperation& operation, const std::vector<FilingStep>& steps, const HeldFile* held) {
    std::optional<std::string> heldDigest;
    if (held) heldDigest = held->fingerprint;
    return [&operation, &steps, approved = approvedDigests(operation, steps), heldDigest = std::move(heldDigest),
            originalElsewhere = std::optional<bool>()](const std::string& digest) mutable {
        if (digest == operation.sourceFingerprint) return true;
        if (heldDigest) return digest == *heldDigest;
        if (!oneOf(digest, approved)) return false;
        if (!originalElsewhere) originalElsewhere = originalHeldElsewhere(operation, steps);
        return !*originalElsewhere;
    };
}

// The same entry, not written to nor renamed since: its stamp unchanged.
bool sameStamp(const struct stat& a, const struct stat& b) {
    return support::fileStampText(a) == support::fileStampText(b);
}

enum class PlaceHolds { document, nothing, other };

struct PlaceLook {
    PlaceHolds holds = PlaceHolds::nothing;
    // The entry as the look proved it.
    std::optional<struct stat> seen;
};

// The one rule for the document in its place, before any file holding its
// bytes elsewhere goes: whatever stands there and counts as the document
// (the file that never left, one the user put back, one undo wrote back
// or met at its rename) is on disk only once its data and then its folder
// are synced, through the descriptor that read it. A file its writer never
// synced (a scanner's, a download, `cp`) may still be empty on disk, though
// its bytes read whole; its inode, size and times prove nothing about that.
// Only a file system that offers no sync for it is excused: nothing there
// can be pending. Every other refusal keeps every filed file, however the
// file system is mounted.
// How a refused sync is told: of a document written back into its place,
// or of one that stands there already (never left, put back by hand or by
// undo's move), whose refusal says that its sync failed, not that it could
// not be put back.
using SyncRefusal = FilingError (*)(const support::FileURL& folder, const support::Error& cause);
constexpr SyncRefusal kNotWrittenBack = &FilingError::documentNotWrittenBack;
constexpr SyncRefusal kInPlace = &FilingError::documentNotSynced;

void syncDocument(int fd, const support::FileURL& folderURL, SyncRefusal refused = kNotWrittenBack) {
    if (const int error = support::syncReliedOn(fd)) throw refused(folderURL, posixFailure(error));
}

// The document's data synced through the descriptor that read it as
// `digest`, and then read again as the disk holds it: a writeback that
// failed before (a disk that stopped taking writes, also under a read-only
// view) is reported to one sync only, and its pages stay cached as if
// written, so that every later sync succeeds while the disk lacks the
// bytes. Bytes that differ on disk are not on disk.
void syncDocumentData(int fd, const std::string& digest, const support::FileURL& folderURL,
                      SyncRefusal refused = kNotWrittenBack) {
    syncDocument(fd, folderURL, refused);
    std::optional<support::FileDigest> onDisk;
    try {
        onDisk = support::sha256OfDescriptorOnDisk(fd);
    } catch (const support::Error& error) {
        throw refused(folderURL, error);
    }
    if (onDisk && onDisk->hex != digest) throw refused(folderURL, posixFailure(EIO));
}

// What stands in the document's place: its bytes are read through one
// descriptor, and the name must still name that very file, unchanged, once
// they are read. A file removed while it was read leaves the place empty;
// one that changed while it was read is looked at once more. With `sync`,
// the document's data is synced through that same descriptor before the
// name is looked at again.
PlaceLook lookAtPlace(const support::FileURL& place, const IsDocument& isDocument, bool sync = false) {
    std::optional<struct stat> last;
    for (int attempt = 0; attempt < 2; ++attempt) {
        support::UniqueFd fd(support::openCloexec(place.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) return {PlaceHolds::nothing, std::nullopt};
            // A link, or a folder that cannot be read, is not the document;
            // a file that cannot be read may be, and is named by why.
            const auto status = support::lstatPath(place.path());
            if (status && !S_ISREG(status->st_mode)) return {PlaceHolds::other, status};
            if (!status && errno == ENOENT) return {PlaceHolds::nothing, std::nullopt};
            throw posixFailure(error);
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) throw lastPosixFailure();
        if (!S_ISREG(opened.st_mode)) return {PlaceHolds::other, opened};
        const std::string digest = support::sha256OfDescriptor(fd.get()).hex;
        const bool document = isDocument(digest);
        if (document && sync) syncDocumentData(fd.get(), digest, place.deletingLastPathComponent(), kInPlace);
        // Through the system-call layer, so that the moment between the
        // read and this look can be tried.
        struct stat named {};
        if (support::systemCalls().statAt(AT_FDCWD, place.path().c_str(), named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return {PlaceHolds::nothing, std::nullopt};
            throw lastPosixFailure();
        }
        last = named;
        if (sameStamp(opened, *last)) return {document ? PlaceHolds::document : PlaceHolds::other, last};
    }
    // Changing under every look: not taken for the document.
    return {PlaceHolds::other, last};
}

IsDocument anyOf(std::vector<std::string> digests) {
    return [digests = std::move(digests)](const std::string& digest) { return oneOf(digest, digests); };
}

struct HiddenFile {
    std::string identity;
    std::string fingerprint;
};

// The restore file's identity and digest; anything there that is not a
// regular file is not ours to touch and is named.
HiddenFile examineRestore(const support::FileURL& restore) {
    try {
        return HiddenFile{fileIdentity(restore), DocumentHash::hash(restore)};
    } catch (...) {
        throw FilingError::discardPreparedEvidence(restore);
    }
}

bool leadingPartOfAny(const support::FileURL& file, const std::vector<ProvenFile>& copies) {
    return std::any_of(copies.begin(), copies.end(), [&file](const ProvenFile& copy) {
        try {
            return isLeadingPartOf(file, copy.url);
        } catch (...) {
            return false;
        }
    });
}

// The regular file `name` of an open folder as read through one
// descriptor, kept open; none where it is something else or cannot be read.
struct ReadFile {
    support::UniqueFd fd;
    struct stat status {};
    std::string digest;
};

std::optional<ReadFile> readAt(int folder, const std::string& name) {
    ReadFile file;
    file.fd = support::UniqueFd(support::openatCloexec(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
    try {
        file.digest = support::sha256OfDescriptor(file.fd.get()).hex;
    } catch (...) {
        return std::nullopt;
    }
    return file;
}

// Its digest alone.
std::optional<std::string> digestAt(int folder, const std::string& name, struct stat& status) {
    std::optional<ReadFile> file = readAt(folder, name);
    if (!file) return std::nullopt;
    status = file->status;
    return std::move(file->digest);
}

void removeIfStillWritten(int folder, const std::string& name, const struct stat& written) noexcept {
    removeIfStillNamed(folder, name, support::fileIdentityText(written));
}

// Reads `size` bytes at `offset`: false where the file ends before them (it
// is not what was looked at). A read the system refuses is its error, and
// is passed up as such: a file that cannot be read is not thereby another
// file.
bool readAtOffset(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            support::systemCalls().pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw lastPosixFailure();
        if (got == 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Opens the entry `name` of the open folder (a path, with AT_FDCWD) to prove
// what it is: none where no regular file stands there (gone, or a link or
// a folder took the name), which is not the file looked at. An open the
// system refuses for a regular file (an I/O error) is its error, passed
// up: the place is not thereby taken.
support::UniqueFd openToProve(int folder, const std::string& name) {
    support::UniqueFd fd(support::openatCloexec(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (fd) return fd;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return fd;
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISREG(status.st_mode)
                                                                          : errno == ENOENT || errno == ENOTDIR)
        return fd;
    throw posixFailure(error);
}

// Whether the regular file read through `part` holds fewer bytes than the
// one read through `whole`, and exactly its first ones: the document cut
// short, as a power cut leaves a file its writer never synced (nothing, or
// what reached the disk of it). Every byte of such a file is in the whole.
bool cutShortOf(int part, int whole) {
    struct stat partStatus {}, wholeStatus {};
    if (::fstat(part, &partStatus) != 0 || ::fstat(whole, &wholeStatus) != 0 || !S_ISREG(partStatus.st_mode) ||
        partStatus.st_size >= wholeStatus.st_size)
        return false;
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> a(kChunk), b(kChunk);
    for (off_t offset = 0; offset < partStatus.st_size; offset += static_cast<off_t>(kChunk)) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kChunk), partStatus.st_size - offset));
        if (!readAtOffset(part, a.data(), size, offset) || !readAtOffset(whole, b.data(), size, offset) ||
            std::memcmp(a.data(), b.data(), size) != 0)
            return false;
    }
    return true;
}

// Whether the file read through `part` is the document cut short, as a
// power cut leaves it: the recorded file, written by nobody since (as
// `times` prove it), holding fewer bytes than the one read through `whole`,
// all of them its first ones.
bool documentCutShortOf(const FilingOperation& operation, int part, int whole, TimesToProve times) {
    return recordedDocumentUntouched(operation, part, times) && cutShortOf(part, whole);
}

// Whether the file open as `fd` is the entry the look proved (`seen`),
// still the document cut short of the bytes read through `whole`, by every
// time the record holds. A read that fails is passed up.
bool stillCutShortOf(const FilingOperation& operation, int fd, const struct stat& seen, int whole) {
    struct stat status {};
    return fd >= 0 && whole >= 0 && ::fstat(fd, &status) == 0 &&
           support::fileIdentityText(status) == support::fileIdentityText(seen) &&
           documentCutShortOf(operation, fd, whole, TimesToProve::modifiedAndChanged);
}

// Whether what stands in the document's place (as `seen` by the look) is
// the document cut short of the bytes read through `whole`.
bool placeCutShortOf(const FilingOperation& operation, const struct stat& seen, int whole) {
    const support::UniqueFd fd = openToProve(AT_FDCWD, operation.sourceURL.path());
    return stillCutShortOf(operation, fd.get(), seen, whole);
}

// A file rewritten in place, its modification time set back, passes every
// time the record holds but its change time; once the exchange has moved
// that too, only its size and modification time still tell it from the
// part the look saw.
bool sameSizeAndModified(const struct stat& now, const struct stat& seen) {
    return now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
}

// Puts the hidden file `hidden` of the open folder, holding the document
// whole, under the document's name: exclusively where nothing stands there.
// Where the document cut short stands there (`part`, as the look proved
// it), it must still be, right before the exchange, the very file the look
// saw, proven cut short of the hidden file by its modification and change
// times and its bytes; the two entries are then exchanged in one step. The
// exchange itself sets the change time of what it moves, so the entry then
// under the hidden name must be that very file with the size and
// modification time the look saw, still the document cut short of what now
// stands in the place (nobody wrote to it in the moment before the
// exchange), and goes; anything else is exchanged back (where it was
// exchanged) and the place is answered taken (EEXIST). 0 or an errno. An
// open or a read the system refuses right before the exchange is its error,
// passed up with nothing exchanged.
int putInPlace(const FilingOperation& operation, int folder, const std::string& hidden,
               const std::string& placeName, const std::optional<struct stat>& part) {
    if (!part) return support::renameExclusive(folder, hidden, folder, placeName);
    {
        const support::UniqueFd inPlace = openToProve(folder, placeName);
        const support::UniqueFd written = openToProve(folder, hidden);
        if (!stillCutShortOf(operation, inPlace.get(), *part, written.get())) return EEXIST;
    }
    if (const int error = support::exchangeEntries(folder, hidden, folder, placeName)) return error;
    const std::optional<ReadFile> aside = readAt(folder, hidden);
    const std::optional<ReadFile> whole = readAt(folder, placeName);
    // Once exchanged, whatever is not proven goes back, a file that cannot
    // be read included: the part is never removed unproven.
    const auto stillThePart = [&] {
        try {
            return documentCutShortOf(operation, aside->fd.get(), whole->fd.get(), TimesToProve::modifiedOnly);
        } catch (const support::Error&) {
            return false;
        }
    };
    if (!aside || !whole || support::fileIdentityText(aside->status) != support::fileIdentityText(*part) ||
        !sameSizeAndModified(aside->status, *part) || !stillThePart()) {
        support::exchangeEntries(folder, hidden, folder, placeName);
        return EEXIST;
    }
    removeIfStillWritten(folder, hidden, aside->status);
    return 0;
}

void syncFolder(int folder) {
    if (support::systemCalls().fsync(folder) != 0) throw lastPosixFailure();
}

// The folder that holds the document's name, synced once its data is.
void syncDocumentFolder(const support::FileURL& place) {
    const support::FileURL folderURL = place.deletingLastPathComponent();
    support::UniqueFd folder(support::openCloexec(folderURL.path().c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder) throw FilingError::documentNotSynced(folderURL, lastPosixFailure());
    syncDocument(folder.get(), folderURL, kInPlace);
}

// Copies `source` into a new hidden file `hidden` of the open folder,
// synced, and checks that the file holds `fingerprint`: the bytes it was
// written from, read while being copied, were those proven. Answers its
// status; one that does not hold them is removed, and `sourceURL`, whose
// bytes changed while they were read, is named.
struct stat writeHidden(int folder, int source, const std::string& fingerprint, const std::string& hidden,
                        const support::FileURL& sourceURL) {
    const struct stat written = support::copyDescriptorIntoFolder(source, folder, hidden);
    struct stat read {};
    const std::optional<std::string> digest = digestAt(folder, hidden, read);
    if (!digest || *digest != fingerprint || read.st_ino != written.st_ino) {
        removeIfStillWritten(folder, hidden, written);
        throw FilingError::outputChanged(sourceURL);
    }
    return written;
}

// Writes the bytes of `source` (proven to hold `fingerprint`, read from
// `sourceURL`) into the empty place through the hidden restore file,
// inside the proven folder.
void writeBack(int folder, const FilingOperation& operation, const IsDocument& isDocument, int source,
               const std::string& fingerprint, const support::FileURL& sourceURL,
               const std::optional<struct stat>& part) {
    const support::FileURL& place = operation.sourceURL;
    const support::FileURL folderURL = place.deletingLastPathComponent();
    const std::string placeName = place.lastPathComponent();
    const std::string restoreName = documentRestoreURL(operation).lastPathComponent();
    struct stat written {};
    try {
        written = writeHidden(folder, source, fingerprint, restoreName, sourceURL);
    } catch (const FilingError&) {
        throw;
    } catch (const support::Error& error) {
        if (support::isCocoa(error, support::CocoaCode::fileWriteFileExists))
            throw FilingError::discardPreparedEvidence(documentRestoreURL(operation));
        rethrowAsNotWrittenBack(folderURL);
    }
    int error = 0;
    try {
        error = putInPlace(operation, folder, restoreName, placeName, part);
    } catch (...) {
        // The system refused the look that proves the part: the undo stops
        // with its error, the part where it is, and the copy written back
        // goes.
        removeIfStillWritten(folder, restoreName, written);
        throw;
    }
    if (error) {
        removeIfStillWritten(folder, restoreName, written);
        // The copy itself in the place means that the rename happened after
        // all; the document the user put there meanwhile is as good, once
        // it is on disk (keepInPlace's last look). Anything else there is
        // not the document.
        struct stat status {};
        const std::optional<std::string> digest = digestAt(folder, placeName, status);
        if (!digest || (status.st_ino != written.st_ino && !isDocument(*digest))) {
            if (::fstatat(folder, placeName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
                throw FilingError::documentPlaceTaken(place);
            throw FilingError::documentNotWrittenBack(folderURL, posixFailure(error));
        }
    }
}

void writeBackFrom(int folder, const FilingOperation& operation, const IsDocument& isDocument,
                   const ProvenFile& from, const std::optional<struct stat>& part) {
    support::UniqueFd source(support::openCloexec(from.url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!source) throw lastPosixFailure();
    writeBack(folder, operation, isDocument, source.get(), from.fingerprint, from.url, part);
}

}  // namespace

support::UniqueFd openFolderFiledFrom(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    const support::FileURL folder = operation.sourceURL.deletingLastPathComponent();
    support::UniqueFd fd(support::openCloexec(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) throw FilingError::documentFolderUnavailable(folder);
        throw FilingError::documentNotWrittenBack(folder, lastPosixFailure());
    }
    if (operation.sourceFolderIdentity) {
        const std::optional<std::string> current = support::folderIdentityText(fd.get(), folder.path());
        if (!current || !support::sameFolder(*operation.sourceFolderIdentity, *current))
            throw FilingError::documentFolderUnavailable(folder);
        return fd;
    }
    // Recorded before folder identities were kept: the device the move
    // recorded with the document is all there is to go by; a filing that
    // only copied recorded none, and its folder cannot be proven.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw lastPosixFailure();
    for (const FilingStep& step : steps) {
        if (step.kind != FilingStepKind::move) continue;
        const std::optional<std::string>& document =
            step.preparedFileIdentity ? step.preparedFileIdentity : step.publishedFileIdentity;
        if (document && deviceOf(*document) == deviceOf(support::fileIdentityText(status))) return fd;
    }
    throw FilingError::documentFolderUnavailable(folder);
}

void rethrowAsNotWrittenBack(const support::FileURL& folder) {
    try {
        throw;
    } catch (const FilingError&) {
        throw;
    } catch (const support::Error& error) {
        throw FilingError::documentNotWrittenBack(folder, error);
    }
}

std::optional<std::string> folderIdentity(const support::FileURL& folder) {
    return support::folderIdentityText(folder.path());
}

bool outputRemovedByUser(const FilingStep& step) {
    if (checkedPathExists(step.destinationURL)) return false;
    requireFolderFiledInto(step);
    return true;
}

void requireFolderFiledInto(const FilingStep& step) {
    const support::FileURL folder = step.destinationURL.deletingLastPathComponent();
    const auto status = support::statPath(folder.path());
    if (!status || !S_ISDIR(status->st_mode)) throw FilingError::destinationFolderUnavailable(folder);
    if (step.destinationFolderIdentity) {
        const std::optional<std::string> current = support::folderIdentityText(folder.path());
        if (!current || !support::sameFileSystem(*step.destinationFolderIdentity, *current))
            throw FilingError::destinationFolderUnavailable(folder);
        return;
    }
    const std::optional<std::string>& identity = recordedIdentity(step);
    if (!identity || deviceOf(support::fileIdentityText(*status)) != deviceOf(*identity))
        throw FilingError::destinationFolderUnavailable(folder);
}

bool carriesMovedBytes(const FilingStep& step, const support::FileURL& url) {
    return isMovedDigest(step, DocumentHash::hash(url));
}

bool isMovedDigest(const FilingStep& step, const std::string& digest) {
    return digest == step.expectedFingerprint || (step.observedFingerprint && digest == *step.observedFingerprint);
}

bool documentBytesInPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    // What a move carried counts here: undo brought back the version the
    // user saved, which is what stands in the place.
    std::vector<std::string> digests = approvedDigests(operation, steps);
    for (const FilingStep& step : steps)
        if (step.kind == FilingStepKind::move && step.observedFingerprint) digests.push_back(*step.observedFingerprint);
    return lookAtPlace(operation.sourceURL, anyOf(std::move(digests))).holds == PlaceHolds::document;
}

bool documentStandsInPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    return lookAtPlace(operation.sourceURL, documentRule(operation, steps, nullptr)).holds == PlaceHolds::document;
}

namespace {

// Inside a handler of openFolderFiledFrom's refusal: where the folder is
// not the one filed from, the refusal names a visible file of the
// operation's own holding the approved bytes, which the user can put there
// by hand: the moved document where it lies, else a filed copy (`copies`
// answers them, read only here). Undo writes nothing into a folder it
// cannot prove, and the way out must not depend on the document the user
// has not got.
template <typename Copies>
[[noreturn]] void rethrowNamingAFile(const FilingError& error, const FilingOperation& operation,
                                     const std::vector<FilingStep>& steps, const Copies& copies) {
    if (error.errorCase() != FilingError::Case::documentFolderUnavailable || !error.url()) throw;
    const auto moves = [&steps](const auto& each) {
        for (const FilingStep& step : steps)
            if (step.kind == FilingStepKind::move && step.state != FilingStepState::undone) each(step);
    };
    moves([&](const FilingStep& step) {
        if (provenAt(step, step.destinationURL, step.publishedFileIdentity, step.expectedFingerprint))
            throw FilingError::documentFolderUnavailable(*error.url(), step.destinationURL,
                                                         FilingError::NamedFile::movedDocument);
    });
    // The original before any compressed copy: put back by hand, only the
    // original lets the moved PDF go.
    const std::vector<ProvenFile>& found = copies();
    const auto visible = [](const ProvenFile& copy) { return copy.url.lastPathComponent().front() != '.'; };
    for (const ProvenFile& copy : found)
        if (visible(copy) && copy.fingerprint == operation.sourceFingerprint)
            throw FilingError::documentFolderUnavailable(*error.url(), copy.url);
    // The moved PDF in its undo quarantine is named by the removal that put
    // it there, once it is back under its name.
    moves([&](const FilingStep& step) {
        const std::optional<std::string>& identity =
            step.undoQuarantineFileIdentity ? step.undoQuarantineFileIdentity : step.publishedFileIdentity;
        if (provenAt(step, undoQuarantineOf(step), identity, step.expectedFingerprint))
            throw;
    });
    for (const ProvenFile& copy : found)
        if (visible(copy)) throw FilingError::documentFolderUnavailable(*error.url(), copy.url);
    throw;
}

// A write-back cut short, no longer needed once the document stands in its
// place, goes only from the very folder filed from: in a folder made anew a
// file of that name, copied along with the old one's, is not undo's to
// remove.
void removeUnneededRestore(const FilingOperation& operation, const std::vector<FilingStep>& steps,
                           const support::FileURL& restore) {
    try {
        openFolderFiledFrom(operation, steps);
    } catch (const FilingError&) {
        return;
    }
    const HiddenFile left = examineRestore(restore);
    unlinkVerifiedRegularFile(restore, left.identity, left.fingerprint);
}

// keepDocumentInItsPlace, answering also the place's entry as proven.
bool keepInPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps, const HeldFile* held,
                 std::optional<struct stat>& proven) {
    const support::FileURL& place = operation.sourceURL;
    validateNoSymlinkAncestors(place);
    const std::vector<std::string> approved = approvedDigests(operation, steps);
    const IsDocument isDocument = documentRule(operation, steps, held);
    const support::FileURL restore = documentRestoreURL(operation);
    const bool restoreLeft = checkedPathExists(restore);

    // The usual case, met before every copy goes: the document is there,
    // and the copies need not be read. Whether it never left or came back
    // (moved back, copied back, hard-linked, written back by an undo whose
    // sync failed), it counts only once its data and its name are on disk.
    const PlaceLook look = lookAtPlace(place, isDocument, true);
    if (look.holds == PlaceHolds::document) {
        syncDocumentFolder(place);
        if (restoreLeft) removeUnneededRestore(operation, steps, restore);
        proven = look.seen;
        return true;
    }
    const std::vector<ProvenFile> copies = ownCopies(operation, steps);
    if (copies.empty() && !restoreLeft && !held) return false;
    // The original first, from whichever file holds it: a compressed copy is
    // written back only where nothing holds the original.
    const bool copyHoldsOriginal = !copies.empty() && copies.front().fingerprint == operation.sourceFingerprint;
    const bool heldIsOriginal = held && held->fingerprint == operation.sourceFingerprint;
    const bool fromCopy = !copies.empty() && (copyHoldsOriginal || !heldIsOriginal);
    // Whatever the user put there stays, and so does every file that holds
    // the filed bytes; but the document cut short in its place (the very
    // file recorded, its writer never synced it, and the power failed) is
    // not whole there: undo puts the original back over it, from the file
    // it writes back from, which holds every byte of it.
    std::optional<struct stat> partLeft;
    if (look.holds == PlaceHolds::other) {
        support::UniqueFd original;
        if (fromCopy && copyHoldsOriginal)
            original = openToProve(AT_FDCWD, copies.front().url.path());
        const int whole = original ? original.get() : (!fromCopy && heldIsOriginal ? held->descriptor : -1);
        if (!look.seen || whole < 0 || !placeCutShortOf(operation, *look.seen, whole))
            throw FilingError::documentPlaceTaken(place);
        partLeft = look.seen;
    }
    support::UniqueFd folder;
    try {
        folder = openFolderFiledFrom(operation, steps);
    } catch (const FilingError& error) {
        // What stands there is named before the folder is judged, as any
        // file in the place that is not the document whole.
        if (partLeft) throw FilingError::documentPlaceTaken(place);
        rethrowNamingAFile(error, operation, steps, [&copies]() -> const std::vector<ProvenFile>& { return copies; });
    }
    const std::string placeName = place.lastPathComponent();

    if (restoreLeft) {
        const HiddenFile left = examineRestore(restore);
        if (oneOf(left.fingerprint, approved)) {
            // Written whole and checked before the rename that never came.
            if (const int error =
                    putInPlace(operation, folder.get(), restore.lastPathComponent(), placeName, partLeft)) {
                if (partLeft && error == EEXIST) throw FilingError::documentPlaceTaken(place);
                throw FilingError::documentNotWrittenBack(place.deletingLastPathComponent(), posixFailure(error));
            }
            partLeft.reset();
        } else {
            // Cut short while it was written: a part of a copy still there
            // goes. Where no copy holds it whole, it is the last trace of
            // the document and stays, named.
            if (!leadingPartOfAny(restore, copies)) throw FilingError::discardPreparedEvidence(restore);
            unlinkVerifiedRegularFile(restore, left.identity, left.fingerprint);
        }
    }
    if (partLeft || !support::lstatPath(place.path())) {
        if (fromCopy)
            writeBackFrom(folder.get(), operation, isDocument, copies.front(), partLeft);
        else if (held)
            writeBack(folder.get(), operation, isDocument, held->descriptor, held->fingerprint, held->url, partLeft);
        else
            return false;
    }
    // What stands there now is what the write-back put there, or the
    // document the user put there meanwhile, which its rename met: either
    // counts only once its data and then its name are on disk, and until
    // then every copy stays. Anything else the user put there is not taken
    // as proven.
    const support::FileURL folderURL = place.deletingLastPathComponent();
    const std::optional<ReadFile> found = readAt(folder.get(), placeName);
    const bool document = found && isDocument(found->digest);
    if (document) syncDocumentData(found->fd.get(), found->digest, folderURL);
    syncDocument(folder.get(), folderURL);
    struct stat status {};
    if (document && ::fstatat(folder.get(), placeName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameStamp(status, found->status))
        proven = status;
    return true;
}

}  // namespace

bool keepDocumentInItsPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    std::optional<struct stat> proven;
    return keepInPlace(operation, steps, nullptr, proven);
}

bool putDocumentBackFrom(const FilingOperation& operation, const std::vector<FilingStep>& steps,
                         const support::FileURL& file) {
    support::UniqueFd fd(support::openCloexec(file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::string digest;
    try {
        digest = support::sha256OfDescriptor(fd.get()).hex;
    } catch (...) {
        return false;
    }
    if (digest != operation.sourceFingerprint) return false;
    const HeldFile held{fd.get(), file, std::move(digest)};
    std::optional<struct stat> proven;
    return keepInPlace(operation, steps, &held, proven);
}

support::UniqueFd openFolderNamingAFile(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    try {
        return openFolderFiledFrom(operation, steps);
    } catch (const FilingError& error) {
        rethrowNamingAFile(error, operation, steps, [&] { return ownCopies(operation, steps); });
    }
}

bool bytesStandInPlace(const support::FileURL& place, const std::string& digest) {
    return lookAtPlace(place, anyOf({digest})).holds == PlaceHolds::document;
}

KeptBytes writeHeldBytes(const HeldFile& held, const support::FileURL& target) {
    const support::FileURL folderURL = target.deletingLastPathComponent();
    support::UniqueFd folder(support::openCloexec(folderURL.path().c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder) throw lastPosixFailure();
    const std::string hidden = held.url.lastPathComponent();
    const struct stat written = writeHidden(folder.get(), held.descriptor, held.fingerprint, hidden, held.url);
    // Where the name is taken meanwhile, the bytes stay under the hidden one.
    const bool atTarget = support::renameExclusive(folder.get(), hidden, folder.get(), target.lastPathComponent()) == 0;
    syncFolder(folder.get());
    return KeptBytes{support::fileIdentityText(written), atTarget ? target : held.url};
}

DocumentPlaceWatch::DocumentPlaceWatch(const FilingOperation& operation, const std::vector<FilingStep>& steps,
                                       std::function<void(const HeldFile&)> keepHeld, std::function<void()> afterLook)
    : operation_(operation), steps_(steps), keepHeld_(std::move(keepHeld)), afterLook_(std::move(afterLook)) {}

void DocumentPlaceWatch::beforeUnlink(const HeldFile& file) {
    try {
        keepInPlace(operation_, steps_, &file, seen_);
    } catch (...) {
        keptTheFile_ = true;
        throw;
    }
    if (afterLook_) afterLook_();
}

void DocumentPlaceWatch::afterUnlink(const HeldFile& file) {
    // Unchanged since the look: the bytes it proved are still there.
    const auto now = support::lstatPath(operation_.sourceURL.path());
    if (now && seen_ && sameStamp(*now, *seen_)) {
        removedTheFile_ = true;
        return;
    }
    try {
        // The user removed the document, or put another file there, in the
        // moment the name went: the bytes in hand go back to the place, or
        // are kept where the user finds them.
        std::optional<struct stat> proven;
        if (!keepInPlace(operation_, steps_, &file, proven)) throw FilingError::documentPlaceTaken(operation_.sourceURL);
    } catch (...) {
        try {
            if (keepHeld_) keepHeld_(file);
        } catch (...) {
        }
        throw;
    }
    removedTheFile_ = true;
}

}  // namespace document_filing
