/*
 * Gives one run a private folder below a chosen parent, holding a locked marker file and the
 * candidate PDFs made there. The constructor creates folder and marker, candidateURL creates files
 * and enters them in candidates_, and later calls find them by name in that map. Calls that
 * publish, replace or remove a file first compare recorded identities with what descriptors and
 * paths show now. Capacity calls go through the marker's descriptor, and a quarantine, kept in
 * quarantined_ and in the marker, stops resizing and makes cleanup leave marker and folder.
 * Removal happens in cleanup, not in the destructor.
 */
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"

namespace media_compression {

namespace Root = PDFCompressionPrivateArtifactRoot;
namespace Reservation = PDFCompressionPrivateArtifactReservation;
using Identity = Root::FileIdentity;

namespace {

// The open fails if the last path component is a symbolic link or anything but a directory, so a
// link put in the folder's place is not followed.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
// Cleanup only has to tell an empty folder, or one holding just the marker, from all others, so a
// bounded listing is enough.
constexpr int kMaximumListedNames = 4096;

[[noreturn]] void failCreatingOutput() { throw PDFCompressionProcessorError::failedToCreateOutput(); }

// Identities read for a run throw EIO whatever the system said: callers
// only need to know that the proof could not be made.
Identity identityOfDescriptor(int descriptor) {
    const auto identity = Root::identityOf(descriptor);
    if (!identity) throw support::posixError(EIO);
    return *identity;
}

// lstat does not follow a link in the last component. A link put in the folder's place yields the
// link's own identity, which then differs from the recorded one.
Identity identityOfPath(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw support::posixError(EIO);
    return Root::identityFromStat(status);
}

// The explicit offset makes the result independent of the descriptor's file position. After a
// short write of 10 out of 50 bytes the next call writes 40 bytes at offset 10. A count of zero is
// a failure, since retrying it could loop forever.
bool writeAllFromStart(int descriptor, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// The identifier becomes part of a file name: a slash would lead into another folder, and a NUL
// would cut the name short at c_str().
bool isValidIdentifier(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

}  // namespace

// RAND_bytes returns 1 only on success; after any other value the buffer must not be used as
// random data.
bool Root::defaultMarkerRandomBytes(std::array<std::uint8_t, 32>& bytes) {
    return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

// Creates the marker, locks it, fills it and syncs it, and returns the descriptor that holds the
// lock. The lock comes before the first byte, so a marker with content was locked by its creator
// before it was filled. On failure the new file is taken back and the output error is thrown. An
// empty randomBytes selects the OpenSSL source.
support::UniqueFd Root::createAndLockMarker(int runFolder, const MarkerRandomBytes& randomBytes) {
    const std::string name(ownerMarkerName);
    support::UniqueFd marker(
        support::openatCloexec(runFolder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!marker) failCreatingOutput();
    const auto identity = identityOf(marker.get());
    if (!identity) failCreatingOutput();
    // The steps share one result, so every false return leads to the same removal below. LOCK_NB
    // makes a lock held elsewhere a failure instead of a wait.
    const auto written = [&] {
        if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) return false;
        std::array<std::uint8_t, 32> random{};
        if (!(randomBytes ? randomBytes(random) : defaultMarkerRandomBytes(random))) return false;
        std::string bytes(markerPrefix);
        bytes.append(reinterpret_cast<const char*>(random.data()), random.size());
        // The marker is the prefix, 32 random bytes and 8 zero bytes, so it has its full length
        // from the first write on.
        bytes.append(8, '\0');
        return writeAllFromStart(marker.get(), bytes) && support::systemCalls().fsync(marker.get()) == 0;
    }();
    if (written) return marker;
    // Closing the descriptor also gives up the lock. The identity was read earlier and is still at
    // hand, so the removal can be limited to the file made here.
    marker.reset();
    removeFileIfIdentity(runFolder, name, *identity);
    failCreatingOutput();
}

// The parent is opened once, and the folder is made and opened relative to that descriptor, so a
// later rename of the parent's path cannot redirect these steps. Identity is recorded before the
// marker is made, because the removal on failure depends on it.
PDFCompressionOwnedCandidateDirectory::PDFCompressionOwnedCandidateDirectory(
    const support::FileURL& parent, const Root::MarkerRandomBytes& markerRandomBytes) {
    parentDescriptor_.reset(support::openatCloexec(AT_FDCWD, parent.path().c_str(), kDirectoryFlags));
    if (!parentDescriptor_) failCreatingOutput();
    entryName_ = ".duzad-pdf-" + support::UUID::random().text();
    url_ = parent.appendingPathComponent(entryName_, true);
    if (::mkdirat(parentDescriptor_.get(), entryName_.c_str(), 0700) != 0) failCreatingOutput();
    descriptor_.reset(support::openatCloexec(parentDescriptor_.get(), entryName_.c_str(), kDirectoryFlags));
    if (!descriptor_) failCreatingOutput();
    identity_ = identityOfDescriptor(descriptor_.get());
    // Callers get paths built from url_, while this class works through descriptor_. If the
    // parent's path was swapped meanwhile, the two would mean different folders, and the
    // constructor stops here.
    const auto pathIdentity = Root::identityAt(AT_FDCWD, url_.path());
    if (pathIdentity != identity_) failCreatingOutput();
    try {
        markerDescriptor_ = Root::createAndLockMarker(descriptor_.get(), markerRandomBytes);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the folder has to
        // be removed here. It goes only if its name still shows the recorded identity, and the
        // original error is passed on.
        descriptor_.reset();
        if (Root::identityAt(parentDescriptor_.get(), entryName_) == identity_)
            Root::removeDirectoryIfIdentity(parentDescriptor_.get(), entryName_, identity_);
        throw;
    }
}

PDFCompressionOwnedCandidateDirectory::~PDFCompressionOwnedCandidateDirectory() {
    // The marker's lock must outlive every candidate descriptor, and the
    // folder descriptors the marker's; nothing is removed here.
    candidates_.clear();
    markerDescriptor_.reset();
    descriptor_.reset();
    parentDescriptor_.reset();
}

// Three identities must agree: the one recorded at creation, the one the path shows now and the
// one of the open descriptor. A moved or replaced folder fails the path comparison even though the
// descriptor still works.
void PDFCompressionOwnedCandidateDirectory::verifyPathIdentity() const {
    try {
        const auto pathIdentity = identityOfPath(url_.path());
        if (pathIdentity != identity_ || identityOfDescriptor(descriptor_.get()) != pathIdentity) failCreatingOutput();
    } catch (const PDFCompressionProcessorError&) {
        // The mismatch error thrown inside the try passes unchanged. Anything else, such as EIO
        // from the identity helpers, becomes the same output error, so callers see one type.
        throw;
    } catch (...) {
        failCreatingOutput();
    }
}

// Creates the file for an identifier and registers it, so "a" gives "a.pdf" in the folder. O_EXCL
// makes a second call fail while that file exists. The hook runs before registration, so a hook
// that throws leaves no entry in candidates_.
support::FileURL PDFCompressionOwnedCandidateDirectory::candidateURL(std::string_view id, const AfterOpen& afterOpen,
                                                                     unsigned permissions) {
    if (!isValidIdentifier(id)) failCreatingOutput();
    verifyPathIdentity();
    const std::string name = std::string(id) + ".pdf";
    // The mask keeps only the nine permission bits: 04644 becomes 0644, without the set-user-ID
    // bit. The process umask can still narrow the result.
    support::UniqueFd file(support::openatCloexec(descriptor_.get(), name.c_str(),
                                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, permissions & 0777));
    if (!file) failCreatingOutput();
    const auto identity = identityOfDescriptor(file.get());
    if (afterOpen) {
        try {
            afterOpen(file.get());
        } catch (...) {
            // The name is compared first, so a file that someone else put there during the hook
            // stays. The hook's error then goes on to the caller.
            if (Root::identityAt(descriptor_.get(), name) == identity)
                Root::removeFileIfIdentity(descriptor_.get(), name, identity);
            throw;
        }
    }
    // The open descriptor moves into the map and stays open with the identity, which lets later
    // calls prove that a name still leads to this very file.
    candidates_[name] = OwnedCandidate{std::move(file), identity};
    return url_.appendingPathComponent(name);
}

// Matches the URL's folder with this one and its last component with candidates_. It proves
// nothing about the file itself; that is left to the caller. The reference points into the map and
// must not be used once that entry is erased. `name` is set even if the lookup then fails.
PDFCompressionOwnedCandidateDirectory::OwnedCandidate& PDFCompressionOwnedCandidateDirectory::registeredInThisFolder(
    const support::FileURL& candidate, std::string& name) {
    if (candidate.deletingLastPathComponent().standardized().path() != url_.standardized().path()) failCreatingOutput();
    name = candidate.lastPathComponent();
    const auto found = candidates_.find(name);
    if (found == candidates_.end()) failCreatingOutput();
    return found->second;
}

// The held descriptor must still have the recorded identity, and the caller's full path must lead
// to the same file. An identity that cannot be read is an empty optional, which never equals the
// recorded one, so it counts as a mismatch.
void PDFCompressionOwnedCandidateDirectory::verifyCandidate(const support::FileURL& candidate) const {
    const auto found = candidates_.find(candidate.lastPathComponent());
    if (found == candidates_.end()) failCreatingOutput();
    if (Root::identityOf(found->second.descriptor.get()) != found->second.identity ||
        Root::identityAt(AT_FDCWD, candidate.path()) != found->second.identity)
        failCreatingOutput();
}

// Writes through the registered descriptor instead of making a new file, so the identity stays the
// same and later checks still match. Once the truncation has succeeded the old bytes are gone, and
// a later failure leaves the file empty or partly written.
void PDFCompressionOwnedCandidateDirectory::replaceContents(std::string_view bytes, const support::FileURL& candidate) {
    const auto found = candidates_.find(candidate.lastPathComponent());
    if (found == candidates_.end()) failCreatingOutput();
    const int file = found->second.descriptor.get();
    // ftruncate does not move the file position. With the position still at 100, the new bytes
    // would start there behind 100 zero bytes.
    if (::ftruncate(file, 0) != 0 || ::lseek(file, 0, SEEK_SET) != 0) failCreatingOutput();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(file, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) failCreatingOutput();
        done += static_cast<std::size_t>(count);
    }
    if (support::systemCalls().fsync(file) != 0) failCreatingOutput();
}

// Builds the published output from duplicates of the file and folder descriptors, so it can
// outlive this object's own. The candidate stays registered here, and cleanup still removes it if
// its name shows the same file.
std::unique_ptr<PDFCompressionPublishedOutput> PDFCompressionOwnedCandidateDirectory::adoptCandidate(
    const support::FileURL& candidate, const DuplicateDescriptor& duplicateDescriptor) {
    const auto found = candidates_.find(candidate.lastPathComponent());
    if (found == candidates_.end()) failCreatingOutput();
    const int file = found->second.descriptor.get();
    if (Root::identityOf(file) != found->second.identity ||
        Root::identityAt(AT_FDCWD, candidate.path()) != found->second.identity)
        failCreatingOutput();
    // A descriptor made by dup shares its file position with the source, so rewinding the source
    // first lets such a duplicate start at byte 0.
    if (::lseek(file, 0, SEEK_SET) != 0) failCreatingOutput();
    // An empty function gives -1, which the next check turns into the output error.
    support::UniqueFd duplicateFile(duplicateDescriptor ? duplicateDescriptor(file) : -1);
    if (!duplicateFile) failCreatingOutput();
    // F_DUPFD_CLOEXEC sets close-on-exec in the same call, leaving no moment in which a started
    // child process could inherit the descriptor.
    support::UniqueFd duplicateFolder(::fcntl(descriptor_.get(), F_DUPFD_CLOEXEC, 0));
    if (!duplicateFolder) failCreatingOutput();
    // The guards keep the descriptors during this call, so both are closed if the allocation
    // throws. They let go only after the output exists.
    auto output = std::make_unique<PDFCompressionPublishedOutput>(duplicateFile.get(), duplicateFolder.get(), candidate);
    // The output owns both duplicates now.
    duplicateFile.release();
    duplicateFolder.release();
    return output;
}

// Accepts a new file that stands under a registered candidate's name, as after a rename over it,
// and makes it the registered one. The old descriptor must still match its record, and the new
// file must pass the checks on type, owner, links, mode and device first.
void PDFCompressionOwnedCandidateDirectory::adoptAtomicallyReplacedCandidate(const support::FileURL& candidate) {
    std::string name;
    auto& registered = registeredInThisFolder(candidate, name);
    if (Root::identityOf(registered.descriptor.get()) != registered.identity) failCreatingOutput();
    verifyPathIdentity();
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG test
    // below then refuses it.
    support::UniqueFd replacement(
        support::openatCloexec(descriptor_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (!replacement) failCreatingOutput();
    // The mask 07022 covers the set-ID and sticky bits and write access for group and others. Mode
    // 0644 leaves 0 and passes; 0664 leaves 0020 and is refused.
    struct stat status {};
    // Ownership, links and mode are proven before the mode is changed: a
    // foreign or linked file must never be made the run's own.
    if (::fstat(replacement.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1 || (status.st_mode & 07022) != 0 || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_dev) != identity_.device)
        failCreatingOutput();
    const auto owner = status.st_uid;
    // The second fstat proves that the new mode took effect and that owner and link count did not
    // change meanwhile. The identity below comes from this later reading.
    if (::fchmod(replacement.get(), 0600) != 0 || ::fstat(replacement.get(), &status) != 0 ||
        (status.st_mode & 07777) != 0600 || status.st_uid != owner || status.st_nlink != 1)
        failCreatingOutput();
    const auto identity = Root::identityFromStat(status);
    // The name could have been given to another file since the open, so it must still show the
    // file that was just checked.
    if (Root::identityAt(descriptor_.get(), name) != identity) failCreatingOutput();
    // Nothing was replaced, so the entry keeps its read-write descriptor. The one opened here is
    // read-only, and replaceContents could not write through it.
    if (identity == registered.identity) return;
    registered = OwnedCandidate{std::move(replacement), identity};
}

// For the candidate "a.pdf" this looks for "a.pdf.tmp". If it exists, it is neither opened nor
// removed; the whole folder is quarantined instead, so cleanup leaves the folder and its marker in
// place.
void PDFCompressionOwnedCandidateDirectory::preserveUnverifiedMuPDFTemporarySibling(
    const support::FileURL& candidate, const Reservation::MarkerMutationHook& markerMutationHook) {
    std::string name;
    registeredInThisFolder(candidate, name);
    verifyPathIdentity();
    struct stat status {};
    const std::string sibling = name + ".tmp";
    if (::fstatat(descriptor_.get(), sibling.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // No sibling is the normal case and changes nothing. Any other error leaves open whether
        // one exists, so it must not pass as absence.
        if (errno == ENOENT) return;
        failCreatingOutput();
    }
    try {
        Reservation::withQuotaLock(parentDescriptor_.get(), {}, [&] {
            Reservation::release(parentDescriptor_.get(), descriptor_.get(), entryName_, markerDescriptor_.get());
        });
    } catch (...) {
        // The quarantine below overwrites the word whatever the release did.
    }
    // Unlike a failed release, a failed quarantine reaches the caller. quarantined_ is set only
    // after success, but markerReadsQuarantined still notices a word that did get written.
    Reservation::withQuotaLock(parentDescriptor_.get(), {}, [&] {
        Reservation::quarantine(parentDescriptor_.get(), descriptor_.get(), entryName_, markerDescriptor_.get(),
                                markerMutationHook);
    });
    quarantined_ = true;
}

// Stricter than the removal during cleanup: any mismatch throws instead of being skipped. The
// entry is erased last, so after a failure the file is still registered and cleanup can try again.
void PDFCompressionOwnedCandidateDirectory::removeCandidate(const support::FileURL& candidate) {
    std::string name;
    const auto& registered = registeredInThisFolder(candidate, name);
    if (Root::identityOf(registered.descriptor.get()) != registered.identity) failCreatingOutput();
    if (Root::identityAt(descriptor_.get(), name) != registered.identity) failCreatingOutput();
    // removeFileIfIdentity looks once more right before its rename.
    if (!Root::removeFileIfIdentity(descriptor_.get(), name, registered.identity)) failCreatingOutput();
    candidates_.erase(name);
}

// Checks only the ranges and leaves the rest to the reservation code. It does not look at the
// quarantine; resizeCapacity and settleCapacity do that before they call it.
void PDFCompressionOwnedCandidateDirectory::reserveCapacity(std::int64_t bytes, std::int64_t maximumRetainedBytes,
                                                            const Reservation::AvailableCapacity& availableCapacity,
                                                            const Reservation::ReservationWriter& reservationWriter,
                                                            const Reservation::LockOpener& quotaLockOpener,
                                                            const Root::EntryReader& directoryEntryReader) {
    if (bytes < 0 || maximumRetainedBytes < 0) throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    Reservation::reserve(parentDescriptor_.get(), descriptor_.get(), entryName_, markerDescriptor_.get(), bytes,
                         maximumRetainedBytes, availableCapacity, reservationWriter, quotaLockOpener,
                         directoryEntryReader);
}

// Reads the marker itself, so a quarantine counts even where quarantined_ was not set. A word that
// cannot be read gives false.
bool PDFCompressionOwnedCandidateDirectory::markerReadsQuarantined() const {
    const auto word = Root::reservation(markerDescriptor_.get());
    return word && word->kind == Root::MarkerReservation::Kind::quarantined;
}

// A quarantined folder makes this throw, whereas settleCapacity returns quietly in the same state.
void PDFCompressionOwnedCandidateDirectory::resizeCapacity(std::int64_t bytes, std::int64_t maximumRetainedBytes) {
    if (quarantined_ || markerReadsQuarantined() || bytes < 0 || maximumRetainedBytes < 0)
        throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    reserveCapacity(bytes, maximumRetainedBytes);
}

void PDFCompressionOwnedCandidateDirectory::settleCapacity(std::int64_t retainedBytes,
                                                           std::int64_t maximumRetainedBytes) {
    // This test comes before the range check, so under quarantine even negative values return
    // without an error or a change.
    if (quarantined_ || markerReadsQuarantined()) return;
    if (retainedBytes < 0 || maximumRetainedBytes < 0)
        throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    reserveCapacity(retainedBytes, maximumRetainedBytes);
}

// Files that no longer match are skipped, not reported, so one replaced file does not stop the
// removal of the rest. The check is repeated after the hook, which may have changed the folder.
// Entries stay in the map, since erasing them would disturb the loop.
void PDFCompressionOwnedCandidateDirectory::removeCandidatesForCleanup(const CleanupMutationHook& mutationHook) {
    for (const auto& [name, candidate] : candidates_) {
        const auto shown = [&] {
            return Root::identityOf(candidate.descriptor.get()) == candidate.identity &&
                   Root::identityAt(descriptor_.get(), name) == candidate.identity;
        };
        if (!shown()) continue;
        if (mutationHook) mutationHook({CleanupMutationPoint::Kind::beforeCandidateRemoval, name});
        if (!shown()) continue;
        // The name is looked at once more inside, right before the rename.
        Root::removeFileIfIdentity(descriptor_.get(), name, candidate.identity);
    }
}

// Removes the folder if it is empty, or if the marker is the only thing in it. Any doubt about
// identity or contents ends the method early without an error.
void PDFCompressionOwnedCandidateDirectory::removeMarkerAndFolder(const CleanupMutationHook& mutationHook) {
    const auto folderShown = [&] {
        return Root::identityAt(parentDescriptor_.get(), entryName_) == identity_ &&
               Root::identityOf(descriptor_.get()) == identity_;
    };
    const auto names = Root::directoryEntryNames(descriptor_.get(), kMaximumListedNames);
    if (!names) return;
    if (names->empty()) {
        if (folderShown()) Root::removeDirectoryIfIdentity(parentDescriptor_.get(), entryName_, identity_);
        return;
    }
    const std::string marker(Root::ownerMarkerName);
    // The list must be exactly the marker. With "a.pdf" beside it both stay, so a folder that
    // still has files also keeps its marker.
    if (!folderShown() || *names != std::vector<std::string>{marker}) return;
    // The identity comes from the held descriptor, so the name must show the very file this run
    // locked, both before and after the hook.
    const auto markerIdentity = Root::identityOf(markerDescriptor_.get());
    if (!markerIdentity || Root::identityAt(descriptor_.get(), marker) != markerIdentity) return;
    if (mutationHook) mutationHook({CleanupMutationPoint::Kind::beforeMarkerRemoval, {}});
    if (Root::identityAt(descriptor_.get(), marker) != markerIdentity) return;
    if (!Root::removeFileIfIdentity(descriptor_.get(), marker, *markerIdentity)) return;
    // A file may have appeared since the first listing, so the folder is listed again and removed
    // only if it is really empty.
    const auto after = Root::directoryEntryNames(descriptor_.get(), kMaximumListedNames);
    if (after && after->empty() && folderShown())
        Root::removeDirectoryIfIdentity(parentDescriptor_.get(), entryName_, identity_);
}

// The order is reservation, candidates, then marker and folder. The release has its own try block,
// so its failure does not prevent the removals.
void PDFCompressionOwnedCandidateDirectory::cleanup(const CleanupMutationHook& mutationHook) noexcept {
    try {
        Reservation::withQuotaLock(parentDescriptor_.get(), {}, [&] {
            Reservation::release(parentDescriptor_.get(), descriptor_.get(), entryName_, markerDescriptor_.get());
        });
    } catch (...) {
        // A reservation left behind is ended by the closed lock and the sweep.
    }
    try {
        removeCandidatesForCleanup(mutationHook);
        // Asked after the candidates are gone: a quarantine keeps the marker and the folder, not
        // the registered candidates.
        if (quarantined_ || markerReadsQuarantined()) return;
        removeMarkerAndFolder(mutationHook);
    } catch (...) {
        // Cleanup runs on every way out of a run; a hook's error or a failed
        // allocation only ends the removals early.
    }
}

}  // namespace media_compression
