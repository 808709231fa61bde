/*
 * Keeps the disk use of all run folders under one root within a limit. Each folder's marker file
 * holds a 64-bit word with its reserved bytes; reserve adds up the folders' charges under an
 * exclusive lock, compares them with the limit and the free space, and then writes the word.
 * Release sets the word to zero, and quarantine sets all its bits. Release and quarantine take no
 * lock themselves.
 */
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/unique_fd.hpp"

namespace media_compression::PDFCompressionPrivateArtifactReservation {

namespace Root = PDFCompressionPrivateArtifactRoot;
using Root::MarkerWriteResult;

namespace {

constexpr int maximumManagedRecords = 512;

[[noreturn]] void unavailable() { throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable(); }
[[noreturn]] void insufficient() { throw PDFCompressionProcessorError::insufficientTemporaryCapacity(); }

bool isSpaceError(int error) { return error == ENOSPC || error == EDQUOT; }

// Accepts a marker only as a regular file of the current user, with mode 0600, the exact size and
// one link. The link count matters because a write would otherwise also change the file under its
// other name.
bool isMarkerWithWord(int marker) {
    struct stat status {};
    return ::fstat(marker, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
           status.st_nlink == 1 && (status.st_mode & 07777) == 0600 &&
           status.st_size == static_cast<off_t>(Root::markerSizeWithWord);
}

// The held folder and marker still carry the names they came by; an
// identity that cannot be read counts as none on both sides.
bool heldMatchesNames(int rootFD, int workspaceFD, const std::string& workspaceName, int markerFD) {
    return Root::identityAt(rootFD, workspaceName) == Root::identityOf(workspaceFD) &&
           Root::identityAt(workspaceFD, std::string(Root::ownerMarkerName)) == Root::identityOf(markerFD);
}

void throwForWrite(MarkerWriteResult result) {
    if (result == MarkerWriteResult::insufficientSpace) insufficient();
    if (result == MarkerWriteResult::failed) unavailable();
}

}  // namespace

// Runs the body while holding an exclusive lock on a file in the root's parent folder. The
// descriptor closes when this function is left, also by a throw from the body, and that lets go of
// the lock.
void withQuotaLock(int rootFD, const LockOpener& lockOpener, const std::function<void()>& body) {
    struct stat root {};
    if (::fstat(rootFD, &root) != 0) unavailable();
    const support::UniqueFd container(support::openatCloexec(rootFD, "..", O_RDONLY | O_DIRECTORY));
    if (!container) unavailable();
    const std::string name(quotaLockName);
    support::UniqueFd lock(lockOpener ? lockOpener(container.get(), name)
                                      : support::openatCloexec(container.get(), name.c_str(),
                                                               O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
    if (!lock) {
        if (isSpaceError(errno)) insufficient();
        unavailable();
    }
    // The file may have existed before, so the opened descriptor is checked for type, owner,
    // links, mode and volume before it is relied on as the lock.
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1 || (status.st_mode & 07777) != 0600 || status.st_dev != root.st_dev)
        unavailable();
    int locked = 0;
    // A signal can interrupt the wait for the lock; that is a reason to try again, not a failure.
    do {
        locked = ::flock(lock.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) unavailable();
    body();
}

void reserve(int rootFD, int workspaceFD, const std::string& workspaceName, int markerFD, std::int64_t bytes,
             std::int64_t limit, const AvailableCapacity& availableCapacity,
             const ReservationWriter& reservationWriter, const LockOpener& quotaLockOpener,
             const Root::EntryReader& directoryEntryReader, const VolumeStatusReader& volumeStatus) {
    if (bytes < 0 || limit < 0) unavailable();
    withQuotaLock(rootFD, quotaLockOpener, [&] {
        const auto inventory = Root::artifactInventory(rootFD, maximumManagedRecords, directoryEntryReader);
        if (!inventory) unavailable();
        const Root::ArtifactInfo* own = nullptr;
        for (const auto& record : inventory->artifacts)
            if (record.name == workspaceName) own = &record;
        // A folder must already be listed as active in the inventory before it can reserve
        // anything.
        if (own == nullptr || !own->active) unavailable();
        // Both the held descriptors and the names must lead to the objects the inventory saw.
        // Otherwise the word could go into a marker that was not the one counted.
        if (Root::identityOf(workspaceFD) != own->identity || Root::identityOf(markerFD) != own->markerIdentity ||
            Root::identityAt(rootFD, workspaceName) != own->identity ||
            Root::identityAt(workspaceFD, std::string(Root::ownerMarkerName)) != own->markerIdentity)
            unavailable();
        std::int64_t total = inventory->quarantinedBytes;
        std::int64_t additional = 0;
        for (const auto& record : inventory->artifacts) {
            // The folder's own old reservation is replaced by the new request, not added to it, so
            // a resize isn't charged twice.
            const std::int64_t reserved = &record == own ? bytes : record.reservedBytes;
            // An active folder is charged the larger of its reservation and its real use, an
            // inactive one its use. Own request 500 with 200 used, another active 300 with 400
            // used and an inactive 50 make 950.
            const std::int64_t charge = record.active ? std::max(reserved, record.bytes) : record.bytes;
            if (__builtin_add_overflow(total, charge, &total)) insufficient();
            // Counts space promised but not yet written, which the volume must still supply. In
            // the same example that is 500 - 200 = 300; the folder already past its reservation
            // adds nothing.
            if (record.active && reserved >= record.bytes &&
                __builtin_add_overflow(additional, reserved - record.bytes, &additional))
                insufficient();
        }
        // A total equal to the limit still fits.
        if (total > limit) insufficient();
        std::optional<std::int64_t> free;
        if (availableCapacity) free = availableCapacity();
        if (!free) free = availableBytes(rootFD, volumeStatus);
        if (!free) unavailable();
        if (*free < additional) insufficient();
        // Written last and still under the lock, so another run that takes the lock next counts
        // this reservation.
        throwForWrite(reservationWriter ? reservationWriter(bytes, markerFD) : defaultReservationWriter(bytes, markerFD));
    });
}

void release(int rootFD, int workspaceFD, const std::string& workspaceName, int markerFD) {
    const auto word = Root::reservation(markerFD);
    // A quarantine mark must outlast the release, so the word is left as it is.
    if (word && word->kind == Root::MarkerReservation::Kind::quarantined) return;
    if (!heldMatchesNames(rootFD, workspaceFD, workspaceName, markerFD) || !isMarkerWithWord(markerFD)) return;
    Root::writeAndSyncReservationWord(Root::bigEndianWord(0), markerFD);
}

void quarantine(int rootFD, int workspaceFD, const std::string& workspaceName, int markerFD,
                const MarkerMutationHook& markerMutationHook) {
    if (!heldMatchesNames(rootFD, workspaceFD, workspaceName, markerFD)) unavailable();
    if (markerMutationHook) markerMutationHook();
    // Looked up again after the hook, just before the write, so the mark goes into the marker that
    // still bears the name.
    if (Root::identityAt(workspaceFD, std::string(Root::ownerMarkerName)) != Root::identityOf(markerFD))
        unavailable();
    // No reservation can have this value, since a non-negative 64-bit count leaves the top bit
    // clear.
    throwForWrite(Root::writeAndSyncReservationWord(Root::bigEndianWord(~std::uint64_t{0}), markerFD));
}

std::optional<std::int64_t> availableBytes(int rootFD, const VolumeStatusReader& volumeStatus) {
    struct statvfs status {};
    if ((volumeStatus ? volumeStatus(rootFD, &status) : ::fstatvfs(rootFD, &status)) != 0) return std::nullopt;
    std::uint64_t product = 0;
    // Blocks open to ordinary users times the block unit: 1000 blocks of 4096 give 4,096,000
    // bytes. A product too large for the signed result gives no answer, and reserve then refuses.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(status.f_bavail),
                               static_cast<std::uint64_t>(status.f_frsize), &product) ||
        product > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(product);
}

MarkerWriteResult defaultReservationWriter(std::int64_t bytes, int marker) {
    if (bytes < 0 || !isMarkerWithWord(marker)) return MarkerWriteResult::failed;
    return Root::writeAndSyncReservationWord(Root::bigEndianWord(static_cast<std::uint64_t>(bytes)), marker);
}

}  // namespace media_compression::PDFCompressionPrivateArtifactReservation
