/*
 * Takes stock of the private folders that PDF compression leaves under a root folder, and removes
 * the stale ones. The inventory inspects each managed name, proving ownership by folder mode, user
 * and owner marker, and reads from the marker's lock whether a folder is in use. The sweep goes
 * through the idle folders from oldest to newest and deletes those that are due. File identities
 * are recorded during inspection and compared again before each removal, so a file or folder
 * swapped in between stops the deletion. Where ownership or content is in doubt, the code gives up
 * instead of guessing.
 */
#include "media_compression/pdf_compression_artifact_inventory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_calls.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace media_compression::PDFCompressionPrivateArtifactRoot {

namespace {

// One more than maximumAcceptedEntries: 256 entries plus the owner marker, which is skipped before
// counting.
constexpr int maximumRunFolderNames = 257;
constexpr std::size_t maximumAcceptedEntries = 256;
constexpr int maximumRootNames = 4096;
constexpr int maximumInventoryPasses = 3;
// One day in seconds, compared with the folder's modification time.
constexpr double staleAge = 86'400.0;

// On overflow the wrapped sum has already been stored in total, so a caller must drop the total
// when this returns false. The callers here all return at once.
bool addWithoutOverflow(std::int64_t& total, std::int64_t value) {
    return !__builtin_add_overflow(total, value, &total);
}

// A second hard link would keep the data reachable outside the folder, so exactly one link is
// required. With candidate names required, mode 0644 passes because clearing the two read bits
// leaves 0600, while 0700 and 0620 fail.
bool isAcceptableEntry(const struct stat& status, bool requireCandidateName) {
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1 || status.st_size < 0)
        return false;
    if ((status.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) return false;
    // Owner read and write, no execution, nobody else writing: a published
    // copy carries the read bits of its source document.
    if (requireCandidateName) return (status.st_mode & 0777 & ~mode_t{0044}) == 0600;
    // The loose rule looks at foreign write bits alone: 0755 passes and 0775 does not.
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// When the type cannot be read, the caller falls back to the ordinary minimum of two links.
std::optional<long> defaultFileSystemType(int folder) {
    struct statfs status {};
    if (::fstatfs(folder, &status) != 0) return std::nullopt;
    return static_cast<long>(status.f_type);
}

// O_NOFOLLOW makes a symbolic link under this name fail to open, so the descriptor cannot lead to
// a folder elsewhere.
support::UniqueFd openFolder(int parent, const std::string& name) {
    return support::UniqueFd(support::openatCloexec(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
}

bool isQuarantineDirectoryName(const std::string& name) {
    const auto entry = QuarantineEntry::parse(name);
    return entry && entry->kind == QuarantineKind::directory;
}

// A vanished entry is a normal event in a folder somebody is working in, so ENOENT asks for a new
// pass when a retry is permitted. Any other error leaves the folder unverifiable.
EntryVerification changedOrUnverifiable(bool permitsRetry, int error) {
    return {permitsRetry && error == ENOENT ? EntryVerificationResult::activeEntryChanged
                                            : EntryVerificationResult::unverifiable,
            {}};
}

}  // namespace

bool isManagedName(const std::string& name) {
    return name.starts_with(".duzad-pdf-") || isQuarantineDirectoryName(name);
}

// Checks each entry twice, once by name and once through an open descriptor, and accepts it if
// both describe the same file. One bad entry fails the whole folder. The marker is skipped;
// requireCandidateName demands known names and strict modes, and permitsActiveEntryRetry reports a
// moving entry as changed instead of unverifiable.
EntryVerification verifiedEntries(int runFolder, bool requireCandidateName, bool permitsActiveEntryRetry,
                                  const BeforeOpen& beforeOpen) {
    const EntryVerification unverifiable{EntryVerificationResult::unverifiable, {}};
    const auto names = directoryEntryNames(runFolder, maximumRunFolderNames);
    if (!names) return unverifiable;
    std::vector<CandidateInfo> accepted;
    for (const auto& name : *names) {
        if (name == ownerMarkerName) continue;
        const auto quarantine = QuarantineEntry::parse(name);
        const bool quarantinedFile = quarantine && quarantine->kind == QuarantineKind::file;
        if (!isCandidateName(name) && !quarantinedFile && requireCandidateName) return unverifiable;
        // Tested before adding, so 256 entries pass and the 257th fails the folder.
        if (accepted.size() >= maximumAcceptedEntries) return unverifiable;
        struct stat looked {};
        if (::fstatat(runFolder, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0)
            return changedOrUnverifiable(permitsActiveEntryRetry, errno);
        if (!isAcceptableEntry(looked, requireCandidateName)) return unverifiable;
        // The hook runs between the look and the open, the very gap that the identity comparison
        // below has to cover.
        if (beforeOpen) beforeOpen(runFolder, name);
        struct stat opened {};
        {
            // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's place
            // since the look; the second check then rejects it.
            support::UniqueFd entry(
                support::openatCloexec(runFolder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
            if (!entry) return changedOrUnverifiable(permitsActiveEntryRetry, errno);
            if (::fstat(entry.get(), &opened) != 0) return unverifiable;
        }
        if (!isAcceptableEntry(opened, requireCandidateName)) return unverifiable;
        // A quarantine name records the identity of the file it was given to, so a different file
        // under that name is not accepted.
        if (quarantine && identityFromStat(looked) != quarantine->identity) return unverifiable;
        if (identityFromStat(looked) != identityFromStat(opened))
            return {permitsActiveEntryRetry ? EntryVerificationResult::activeEntryChanged
                                            : EntryVerificationResult::unverifiable,
                    {}};
        accepted.push_back({name, identityFromStat(looked), static_cast<std::int64_t>(looked.st_size)});
    }
    // Directory order is arbitrary. Sorting by name lets holdsExactly compare two readings of a
    // folder element by element.
    std::sort(accepted.begin(), accepted.end(),
              [](const CandidateInfo& a, const CandidateInfo& b) { return a.name < b.name; });
    return {EntryVerificationResult::verified, std::move(accepted)};
}

// Anything that fails before the marker is verified is ignored as not ours. After that point a
// doubt is reported as ownedUnverifiable, which makes the whole inventory fail, because its bytes
// could not be counted.
ArtifactInspection inspectDirectory(const std::string& name, int root, const BeforeOpen& beforeActiveEntryOpen,
                                    const FileSystemTypeReader& fileSystemType) {
    const ArtifactInspection ignored{InspectionResult::ignored, {}};
    const ArtifactInspection unverifiable{InspectionResult::ownedUnverifiable, {}};
    const auto folder = openFolder(root, name);
    if (!folder) return ignored;
    struct stat status {};
    // Through the file-system layer's table, so that a test can play a
    // folder with too few links.
    if (support::systemCalls().statAt(folder.get(), "", status, AT_EMPTY_PATH) != 0) return ignored;
    // btrfs keeps a folder's link count at 1.
    const auto type = fileSystemType ? fileSystemType(folder.get()) : defaultFileSystemType(folder.get());
    // On most file systems a folder has at least two links: its name in the parent and its own dot
    // entry.
    const nlink_t leastLinks = type && *type == btrfsMagic ? 1 : 2;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink < leastLinks ||
        (status.st_mode & 07777) != 0700)
        return ignored;
    if (!restoreMarkerQuarantine(folder.get())) return ignored;
    const support::UniqueFd marker(openAndVerifyMarker(folder.get()));
    if (!marker) return ignored;
    bool active = false;
    // Getting the lock shows that no other holder is working in the folder; EWOULDBLOCK shows that
    // one is. The lock ends when the marker closes on return, so the answer is a snapshot and
    // sweepDirectory has to take the lock again.
    if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return unverifiable;
        active = true;
    }
    const auto word = reservation(marker.get());
    if (!word) return unverifiable;
    ArtifactInfo info;
    EntryVerification entries;
    switch (word->kind) {
    case MarkerReservation::Kind::reserved:
        // A folder in use may hold unfinished files with other names, so it gets the loose check
        // and may ask for a retry. An idle one has to pass the strict check.
        info.reservedBytes = word->bytes;
        entries = active ? verifiedEntries(folder.get(), false, true, beforeActiveEntryOpen)
                         : verifiedEntries(folder.get(), true, false);
        break;
    case MarkerReservation::Kind::quarantined:
        info.quarantined = true;
        entries = verifiedEntries(folder.get(), false, false);
        break;
    case MarkerReservation::Kind::unreserved:
        // A locked marker without a reservation gives no figure for what its holder may still
        // write.
        if (active) return unverifiable;
        entries = verifiedEntries(folder.get(), true, false);
        break;
    }
    if (entries.result == EntryVerificationResult::activeEntryChanged)
        return {InspectionResult::activeEntrySnapshotChanged, {}};
    if (entries.result == EntryVerificationResult::unverifiable) {
        if (active) return unverifiable;
        // Harmless but unexpected content: kept for inspection, not doubted.
        entries = verifiedEntries(folder.get(), false, false);
        if (entries.result != EntryVerificationResult::verified) return unverifiable;
        // Quarantined folders count towards the space used, but artifactInventory leaves them out
        // of its list, so the sweep does not delete them.
        info.quarantined = true;
    }
    for (const auto& entry : entries.entries)
        if (!addWithoutOverflow(info.bytes, entry.bytes)) return unverifiable;
    info.name = name;
    // From the status read at the start; sweepDirectory later refuses a folder whose identity
    // differs from this one.
    info.identity = identityFromStat(status);
    info.markerIdentity = identityOf(marker.get());
    info.candidates = std::move(entries.entries);
    info.modified = static_cast<double>(status.st_mtim.tv_sec);
    info.active = active;
    return {InspectionResult::owned, std::move(info)};
}

// Returns a complete inventory or nothing: a partial one would understate the space in use.
// Folders that are not ours are passed over, while one that cannot be verified ends the call with
// nullopt.
std::optional<ArtifactInventory> artifactInventory(int root, int maximumManagedCount, const EntryReader& entryReader,
                                                   const BeforeOpen& beforeActiveEntryOpen,
                                                   const FileSystemTypeReader& fileSystemType) {
    // A pass is repeated when an active folder changed under inspection. After three such passes
    // the call gives up.
    for (int pass = 0; pass < maximumInventoryPasses; ++pass) {
        const auto names = directoryEntryNames(root, maximumRootNames, entryReader);
        if (!names) return std::nullopt;
        ArtifactInventory inventory;
        int considered = 0;
        bool changed = false;
        for (const auto& name : *names) {
            if (!isManagedName(name)) continue;
            if (considered++ >= maximumRootNames) return std::nullopt;
            // An overlong name is skipped without inspection and does not fail the inventory.
            if (support::graphemeCount(name) > 128) continue;
            auto inspection = inspectDirectory(name, root, beforeActiveEntryOpen, fileSystemType);
            if (inspection.result == InspectionResult::ignored) continue;
            if (inspection.result == InspectionResult::ownedUnverifiable) return std::nullopt;
            if (inspection.result == InspectionResult::activeEntrySnapshotChanged) {
                changed = true;
                // The half-filled inventory is dropped with this pass, so nothing is counted twice
                // when the next one starts from zero.
                break;
            }
            if (inspection.info.quarantined) {
                if (!addWithoutOverflow(inventory.quarantinedBytes, inspection.info.charge())) return std::nullopt;
                continue;
            }
            // With a limit of 256, the 257th folder to be listed makes the call fail rather than
            // shortening the list.
            if (static_cast<int>(inventory.artifacts.size()) >= maximumManagedCount) return std::nullopt;
            inventory.artifacts.push_back(std::move(inspection.info));
        }
        if (!changed) return inventory;
    }
    return std::nullopt;
}

namespace {

// The record's folder and marker, each still named and held as inventoried.
bool isStable(const ArtifactInfo& record, int root, const std::string& name, int folder, int marker) {
    // Opening by name again shows what the path leads to now, while the descriptors passed in show
    // what was opened earlier. Both have to match the record.
    const auto freshFolder = openFolder(root, name);
    if (!freshFolder) return false;
    const support::UniqueFd freshMarker(openAndVerifyMarker(freshFolder.get()));
    if (!freshMarker) return false;
    return identityOf(freshFolder.get()) == record.identity && identityOf(folder) == record.identity &&
           identityAt(root, name) == record.identity && identityOf(freshMarker.get()) == record.markerIdentity &&
           identityOf(marker) == record.markerIdentity &&
           identityAt(folder, std::string(ownerMarkerName)) == record.markerIdentity;
}

// Uses the strict check, so an added, missing, replaced or resized file makes this false.
bool holdsExactly(const ArtifactInfo& record, int folder) {
    const auto entries = verifiedEntries(folder, true, false);
    return entries.result == EntryVerificationResult::verified && entries.entries == record.candidates;
}

// A removal that died after the last rename leaves an empty folder under a
// quarantine name and without a marker, which no inspection would own; its
// name still carries the identity that proves it is ours to remove.
void removeEmptiedQuarantineDirectories(int root) {
    const auto names = directoryEntryNames(root, maximumRootNames);
    if (!names) return;
    for (const auto& name : *names) {
        const auto entry = QuarantineEntry::parse(name);
        // No marker is asked for here; the identity parsed from the name is handed to the removal
        // as the proof.
        if (entry && entry->kind == QuarantineKind::directory)
            removeDirectoryIfIdentity(root, name, entry->identity);
    }
}

}  // namespace

// Deletes one inventoried folder in a fixed order: lock the marker, prove the content, rename the
// folder to a quarantine name, remove the files, then the marker, then the folder. Returns false
// at the first mismatch, which can leave a partly emptied folder for a later sweep.
bool sweepDirectory(const ArtifactInfo& record, int root, const SweepMutationHook& mutationHook) {
    if (!record.markerIdentity) return false;
    // A copy, because the quarantine step below renames the folder and later checks need the new
    // name.
    std::string name = record.name;
    const auto folder = openFolder(root, name);
    if (!folder || identityOf(folder.get()) != record.identity || identityAt(root, name) != record.identity)
        return false;
    // Declared after the folder so that it closes first.
    const support::UniqueFd marker(openAndVerifyMarker(folder.get()));
    // Fails at once if another holder has the lock. It is then held until the function returns, so
    // others that try to lock the marker see the folder as in use.
    if (!marker || ::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) return false;
    if (identityOf(marker.get()) != record.markerIdentity) return false;
    const auto proven = [&] {
        return isStable(record, root, name, folder.get(), marker.get()) && holdsExactly(record, folder.get());
    };
    const auto call = [&](SweepMutationPoint::Kind kind, const std::string& entry) {
        if (mutationHook) mutationHook({kind, name, entry});
    };
    if (!proven()) return false;
    call(SweepMutationPoint::Kind::afterVerification, {});
    // Proven again after the hook has run, because a change made meanwhile must be noticed before
    // the first rename.
    if (!proven()) return false;
    for (const auto& candidate : record.candidates) call(SweepMutationPoint::Kind::beforeEntryRemoval, candidate.name);
    if (!proven()) return false;
    // A folder left over from an interrupted sweep already has its quarantine name and keeps it.
    if (!isQuarantineDirectoryName(name)) {
        const auto quarantined = quarantineDirectoryForRemoval(root, name, record.identity);
        if (!quarantined) return false;
        name = *quarantined;
    }
    const std::string markerName(ownerMarkerName);
    // The folder, marker and file are compared again before each removal, not just once, since the
    // loop takes time. Stopping midway leaves the marker in place under the quarantine name, so
    // the next sweep can own the folder and treats it as due at once.
    for (const auto& candidate : record.candidates) {
        if (identityOf(folder.get()) != record.identity || identityAt(root, name) != record.identity ||
            identityOf(marker.get()) != record.markerIdentity ||
            identityAt(folder.get(), markerName) != record.markerIdentity ||
            identityAt(folder.get(), candidate.name) != candidate.identity)
            return false;
        if (!removeFileIfIdentity(folder.get(), candidate.name, candidate.identity)) return false;
    }
    if (identityOf(folder.get()) != record.identity || identityAt(root, name) != record.identity) return false;
    // Apart from the marker nothing may remain. A file that arrived during the loop stops the
    // sweep before the marker goes.
    const auto rest = verifiedEntries(folder.get(), true, false);
    if (rest.result != EntryVerificationResult::verified || !rest.entries.empty()) return false;
    // The marker goes last among the files because it proves ownership: without it,
    // inspectDirectory would ignore whatever was left.
    if (identityAt(folder.get(), markerName) != record.markerIdentity ||
        !removeFileIfIdentity(folder.get(), markerName, *record.markerIdentity))
        return false;
    return removeDirectoryIfIdentity(root, name, record.identity);
}

// Removes old folders, then further ones until the retained bytes fit the limit. Active and
// quarantined folders count towards the total but are not removed, so the limit can stay exceeded
// even when each removal succeeds.
SweepOutcome sweepStaleOwnedDirectoriesOutcome(const std::string& rootPath, double now,
                                               std::int64_t maximumRetainedBytes,
                                               const SweepMutationHook& mutationHook,
                                               const FileSystemTypeReader& fileSystemType) {
    if (maximumRetainedBytes < 0) return SweepOutcome::unavailable;
    const support::UniqueFd root(
        support::openatCloexec(AT_FDCWD, rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!root) return SweepOutcome::unavailable;
    const auto inventory = artifactInventory(root.get(), 256, {}, {}, fileSystemType);
    if (!inventory) return SweepOutcome::unavailable;
    std::int64_t total = inventory->quarantinedBytes;
    for (const auto& record : inventory->artifacts)
        if (!addWithoutOverflow(total, record.charge())) return SweepOutcome::unavailable;
    std::vector<const ArtifactInfo*> inactive;
    for (const auto& record : inventory->artifacts)
        if (!record.active && !record.quarantined) inactive.push_back(&record);
    // Oldest first, so that newer results survive when space is what forces removal. Folders of
    // equal age keep their inventory order.
    std::stable_sort(inactive.begin(), inactive.end(),
                     [](const ArtifactInfo* a, const ArtifactInfo* b) { return a->modified < b->modified; });
    bool failed = false;
    for (const auto* record : inactive) {
        // The total is tested afresh for each folder. With a limit of 100 and three recent folders
        // charged at 60 and holding 60 bytes, the total of 180 falls to 120 and then 60, so the
        // newest stays.
        const bool due = isQuarantineDirectoryName(record->name) || now - record->modified >= staleAge ||
                         total > maximumRetainedBytes;
        if (!due) continue;
        if (mutationHook) mutationHook({SweepMutationPoint::Kind::beforeSweep, record->name, {}});
        // A failed removal does not end the loop; its bytes stay in the total, which may make
        // newer folders due.
        if (sweepDirectory(*record, root.get(), mutationHook)) total = std::max<std::int64_t>(0, total - record->bytes);
        else failed = true;
    }
    // Runs after the loop, so a folder emptied but not removed just now is covered as well.
    removeEmptiedQuarantineDirectories(root.get());
    // The limit decides, not the failures: a sweep that could not remove one folder still counts
    // as completed if the total fits.
    if (total <= maximumRetainedBytes) return SweepOutcome::completed;
    // A failure means that space might have been freed but was not; without one, what remains is
    // in use, quarantined or otherwise not removable by this sweep.
    return failed ? SweepOutcome::unavailable : SweepOutcome::insufficientCapacity;
}

}  // namespace media_compression::PDFCompressionPrivateArtifactRoot
