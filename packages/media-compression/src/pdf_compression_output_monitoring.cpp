/*
 * Checks that a command's output stays within its byte limit and is still the expected file, even
 * when the tool may replace it. With replacement permitted, make records the working folder's
 * files and sizes before outputViolation is used. outputViolation looks at the held descriptor,
 * then at the visible path, and finally lets growthViolation compare the folder with that
 * baseline. Files are keyed by device and inode, so a rename does not count as new data. capture
 * and make throw a Failure, while the violation checks return one, with nullopt meaning that no
 * rule was broken.
 */
#include "media_compression/pdf_compression_output_monitoring.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {

namespace {

using Failure = PDFCompressionOutputMonitoringFailure;
using Reason = Failure::Reason;

// Set-user-ID, set-group-ID, sticky, group-write and other-write.
constexpr mode_t kUnsafeModeBits = 07022;

MonitoredFileIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A link count of one means that no second name leads to the file. Mode 0644 passes, but 0664
// fails because it contains group-write, 020.
bool isPrivatePlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1 &&
           (status.st_mode & kUnsafeModeBits) == 0 && status.st_size >= 0;
}

// One pass over the folder; nullopt when an entry vanished meanwhile.
std::optional<PDFCompressionOutputDirectorySnapshot> capturePass(int directory, int attempt,
                                                                 const std::function<void()>& afterEnumerating) {
    struct stat status {};
    if (::fstat(directory, &status) != 0) throw Failure(Reason::directoryStat, errno, attempt);
    // The mode must be exactly 0700 with the special bits included, so 01700 is refused as well.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700)
        throw Failure(Reason::directoryUnsafe, std::nullopt, attempt);
    const auto names = PDFCompressionPrivateArtifactRoot::directoryEntryNames(
        directory, PDFCompressionOutputDirectorySnapshot::maximumEntryCount);
    if (!names) throw Failure(Reason::directoryEnumeration, std::nullopt, attempt);
    // Runs between listing the names and examining them, the interval in which an entry can
    // vanish.
    if (afterEnumerating) afterEnumerating();

    PDFCompressionOutputDirectorySnapshot snapshot;
    snapshot.identity = identityOf(status);
    bool vanished = false;
    for (const auto& name : *names) {
        // Tested before each name is examined, so a full snapshot fails on the next name, whatever
        // that name turns out to be.
        if (snapshot.entries.size() >= static_cast<std::size_t>(PDFCompressionOutputDirectorySnapshot::maximumEntryCount))
            throw Failure(Reason::directoryBudget, std::nullopt, attempt);
        struct stat entry {};
        // A symbolic link is not followed, so it reaches the check below as a link and is refused
        // there.
        if (::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                // The loop goes on so that the remaining entries are still checked; an unsafe one
                // throws now instead of waiting for another pass.
                vanished = true;
                continue;
            }
            throw Failure(Reason::directoryEntryStat, errno, attempt);
        }
        if (!isPrivatePlainFile(entry)) throw Failure(Reason::directoryEntryUnsafe, std::nullopt, attempt);
        snapshot.entries[identityOf(entry)] = static_cast<std::int64_t>(entry.st_size);
    }
    // A vanished name may have been renamed to one that is not in this listing. Its bytes would
    // then go uncounted, so the partial snapshot is dropped.
    if (vanished) return std::nullopt;
    return snapshot;
}

std::string standardizedFolderPath(const support::FileURL& url) { return url.standardized().path(); }

}  // namespace

std::size_t MonitoredFileIdentityHash::operator()(const MonitoredFileIdentity& identity) const noexcept {
    // The factor keeps the two halves from cancelling out: without it, each identity with equal
    // device and inode numbers would hash to 0.
    return std::hash<std::uint64_t>{}(identity.device) ^ (std::hash<std::uint64_t>{}(identity.inode) * 31);
}

std::string_view rawValue(Failure::Reason reason) {
    switch (reason) {
    case Reason::baselineContract: return "baseline_contract";
    case Reason::descriptorStat: return "descriptor_stat";
    case Reason::descriptorType: return "descriptor_type";
    case Reason::descriptorSize: return "descriptor_size";
    case Reason::pathStat: return "path_stat";
    case Reason::pathType: return "path_type";
    case Reason::pathSize: return "path_size";
    case Reason::pathOwnership: return "path_ownership";
    case Reason::pathDevice: return "path_device";
    case Reason::pathIdentity: return "path_identity";
    case Reason::aggregateSize: return "aggregate_size";
    case Reason::directoryOpen: return "directory_open";
    case Reason::directoryStat: return "directory_stat";
    case Reason::directoryUnsafe: return "directory_unsafe";
    case Reason::directoryEnumeration: return "directory_enumeration";
    case Reason::directoryEntryStat: return "directory_entry_stat";
    case Reason::directoryEntryUnsafe: return "directory_entry_unsafe";
    case Reason::directoryUnstable: return "directory_unstable";
    case Reason::directoryBudget: return "directory_budget";
    case Reason::directoryHook: return "directory_hook";
    case Reason::directoryIdentity: return "directory_identity";
    case Reason::growthLimit: return "growth_limit";
    case Reason::growthOverflow: return "growth_overflow";
    case Reason::invalidLimit: return "invalid_limit";
    }
    // Reached only for a value that matches no enumerator. The switch has no default, so compilers
    // can warn when a new reason lacks a case.
    return "baseline_contract";
}

std::string_view rawValue(Failure::Phase phase) {
    switch (phase) {
    case Failure::Phase::preflight: return "preflight";
    case Failure::Phase::running: return "running";
    case Failure::Phase::final: return "final";
    }
    return "preflight";
}

std::string monitoringFailureDescription(Failure::Reason reason, std::optional<std::int32_t> systemError, std::optional<int> attempt,
                        Failure::Phase phase) {
    // The optional parts appear only when set, for example "PDF output monitoring rejected
    // (phase=running, reason=directory_stat, errno=13, attempt=1)."
    std::string text = "PDF output monitoring rejected (phase=";
    text += rawValue(phase);
    text += ", reason=";
    text += rawValue(reason);
    if (systemError) text += ", errno=" + std::to_string(*systemError);
    if (attempt) text += ", attempt=" + std::to_string(*attempt);
    return text + ").";
}

// The reason's numeric value doubles as the error code, so changing enumerator values changes the
// codes that callers see.
PDFCompressionOutputMonitoringFailure::PDFCompressionOutputMonitoringFailure(Reason reason,
                                                                             std::optional<std::int32_t> systemError,
                                                                             std::optional<int> attempt, Phase phase)
    : support::Error(std::string(kPDFCompressionOutputMonitoringDomain), static_cast<int>(reason),
                     monitoringFailureDescription(reason, systemError, attempt, phase)),
      reason_(reason),
      systemError_(systemError),
      attempt_(attempt),
      phase_(phase) {}

PDFCompressionOutputMonitoringFailure PDFCompressionOutputMonitoringFailure::inPhase(Phase phase) const {
    // The phase is part of the message built in the constructor, so a new object is needed;
    // changing the field alone would leave the old text.
    return PDFCompressionOutputMonitoringFailure(reason_, systemError_, attempt_, phase);
}

PDFCompressionOutputDirectorySnapshot PDFCompressionOutputDirectorySnapshot::capture(
    const support::FileURL& at, const std::function<void()>& afterEnumerating) {
    // Opening fails if the last path component is a symbolic link or not a folder. Both passes
    // then work on this one descriptor, so they look at the same folder even if the path changes
    // meanwhile.
    support::UniqueFd directory(
        support::openCloexec(at.path().c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY));
    if (!directory) throw Failure(Reason::directoryOpen, errno);
    // A second pass happens only when an entry vanished during the first; other failures throw at
    // once. If entries vanish in both passes, the folder is reported as unstable.
    for (int attempt = 1; attempt <= 2; ++attempt)
        if (auto snapshot = capturePass(directory.get(), attempt, afterEnumerating)) return *std::move(snapshot);
    throw Failure(Reason::directoryUnstable, std::nullopt, 2);
}

std::optional<OutputMonitoringBaseline> OutputMonitoringBaseline::make(const PDFCompressionCommand& command) {
    // No baseline is needed without replacement, so nullopt here is not a failure.
    if (!command.permitsOwnedAtomicOutputReplacement) return std::nullopt;
    // The output has to lie directly in the working folder, because that is the folder the
    // snapshot covers.
    if (!command.monitoredOutputURL ||
        standardizedFolderPath(command.monitoredOutputURL->deletingLastPathComponent()) !=
            standardizedFolderPath(command.workingDirectory))
        throw Failure(Reason::baselineContract);
    // growthViolation needs the descriptor to go on counting the first output file after its name
    // has been given to another.
    if (!command.monitoredOutputDescriptor) throw Failure(Reason::baselineContract);
    auto snapshot = PDFCompressionOutputDirectorySnapshot::capture(command.workingDirectory);
    // The descriptor must still be open whenever growthViolation runs, since it calls fstat on it.
    return OutputMonitoringBaseline{command.workingDirectory, snapshot.identity, std::move(snapshot.entries),
                                    *command.monitoredOutputDescriptor};
}

std::optional<Failure> OutputMonitoringBaseline::growthViolation(std::int64_t maximum) const {
    // Zero is a valid limit and means that no growth at all is allowed.
    if (maximum < 0) return Failure(Reason::invalidLimit);
    PDFCompressionOutputDirectorySnapshot current;
    try {
        current = PDFCompressionOutputDirectorySnapshot::capture(directoryURL);
    } catch (const Failure& failure) {
        return failure;
    } catch (...) {
        return Failure(Reason::directoryEnumeration);
    }
    // The folder is opened again by path, so another folder may have taken its place. Its files
    // could not be compared with the baseline.
    if (current.identity != directoryIdentity) return Failure(Reason::directoryIdentity);

    // A file that shrank counts as 0, so it cannot offset growth elsewhere. If one file goes from
    // 100 to 250 bytes, a new one has 40 and a third drops from 100 to 60, the total is 150 + 40 +
    // 0 = 190.
    const auto grownBy = [this](const MonitoredFileIdentity& identity, std::int64_t size) -> std::int64_t {
        const auto before = entries.find(identity);
        const std::int64_t baselineSize = before == entries.end() ? 0 : before->second;
        return size > baselineSize ? size - baselineSize : 0;
    };
    std::int64_t growth = 0;
    for (const auto& [identity, size] : current.entries)
        if (__builtin_add_overflow(growth, grownBy(identity, size), &growth)) return Failure(Reason::growthOverflow);

    // A replaced output can have lost its name yet still exist through the descriptor, where the
    // folder listing cannot show it.
    struct stat retained {};
    if (::fstat(retainedDescriptor, &retained) != 0) return Failure(Reason::descriptorStat, errno);
    if (!S_ISREG(retained.st_mode) || retained.st_size < 0) return Failure(Reason::descriptorType);
    const MonitoredFileIdentity retainedIdentity = identityOf(retained);
    // Adds the held file only when the listing lacks it; otherwise its growth would be counted
    // twice.
    if (!current.entries.contains(retainedIdentity) &&
        __builtin_add_overflow(growth, grownBy(retainedIdentity, static_cast<std::int64_t>(retained.st_size)), &growth))
        return Failure(Reason::growthOverflow);
    // Growth equal to the maximum is still accepted.
    if (growth > maximum) return Failure(Reason::growthLimit);
    return std::nullopt;
}

std::optional<Failure> outputViolation(const PDFCompressionCommand& command,
                                       const std::optional<OutputMonitoringBaseline>& baseline,
                                       bool requiresVisibleOutput) {
    // Without a byte limit none of the checks below run, including those on file type and
    // identity.
    if (!command.maximumOutputBytes) return std::nullopt;
    const std::int64_t limit = *command.maximumOutputBytes;
    const bool replacementPermitted = command.permitsOwnedAtomicOutputReplacement;

    // Kept for the comparison with the visible file; it stays empty when the command has no
    // descriptor.
    std::optional<struct stat> held;
    if (command.monitoredOutputDescriptor) {
        struct stat status {};
        if (::fstat(*command.monitoredOutputDescriptor, &status) != 0) return Failure(Reason::descriptorStat, errno);
        if (!S_ISREG(status.st_mode)) return Failure(Reason::descriptorType);
        if (status.st_size > limit) return Failure(Reason::descriptorSize);
        held = status;
    }

    if (command.monitoredOutputURL) {
        struct stat visible {};
        const std::string path = command.monitoredOutputURL->path();
        if (::fstatat(AT_FDCWD, path.c_str(), &visible, AT_SYMLINK_NOFOLLOW) != 0) {
            // errno is saved at once, before later calls can change it.
            const int error = errno;
            // A tool that replaces its output removes it for a moment.
            if (replacementPermitted && !requiresVisibleOutput && error == ENOENT) {
                // While the output has no name, its size cannot be read by path, so the growth of
                // the whole folder stands in for it.
                if (baseline) return baseline->growthViolation(limit);
                return Failure(Reason::baselineContract);
            }
            return Failure(Reason::pathStat, error);
        }
        if (!S_ISREG(visible.st_mode)) return Failure(Reason::pathType);
        if (visible.st_size < 0 || visible.st_size > limit) return Failure(Reason::pathSize);
        // With replacement the visible file may be one the tool has just made, so its owner, link
        // count and mode are checked as strictly as in the folder scan.
        if (replacementPermitted && (visible.st_uid != ::geteuid() || visible.st_nlink != 1 ||
                                     (visible.st_mode & kUnsafeModeBits) != 0))
            return Failure(Reason::pathOwnership);
        if (held) {
            // Inode numbers are unique only within a device, so the device is compared first.
            if (visible.st_dev != held->st_dev) return Failure(Reason::pathDevice);
            if (visible.st_ino != held->st_ino) {
                if (!replacementPermitted) return Failure(Reason::pathIdentity);
                // After a replacement the old and new files exist side by side, and together they
                // must fit. With a limit of 1000, a held file of 600 and a visible one of 500 fail
                // at 1100, although each fits alone.
                std::int64_t total = 0;
                if (__builtin_add_overflow(static_cast<std::int64_t>(held->st_size),
                                           static_cast<std::int64_t>(visible.st_size), &total) ||
                    total > limit)
                    return Failure(Reason::aggregateSize);
            }
        }
    }
    // The folder's growth is checked even when the output itself passed, so that other files the
    // tool writes there count against the same limit.
    if (baseline) return baseline->growthViolation(limit);
    return std::nullopt;
}

}  // namespace media_compression
