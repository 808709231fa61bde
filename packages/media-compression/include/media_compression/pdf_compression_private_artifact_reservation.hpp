#pragma once
// One byte budget for all runs sharing a private root, in this process and
// others: a run states how far it may grow in its owner marker's word, and
// a new reservation is admitted under the quota lock only when the root
// stays within its retained limit and the not yet written part of every
// active reservation fits the volume's free space. Errors are thrown as
// PDFCompressionProcessorError.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"

struct statvfs;

namespace media_compression::PDFCompressionPrivateArtifactReservation {

inline constexpr std::string_view quotaLockName = ".Duzad-PDFCompression-v1.quota.lock";

// (container descriptor, lock file name) → descriptor, or -1 with errno.
using LockOpener = std::function<int(int, const std::string&)>;
using AvailableCapacity = std::function<std::optional<std::int64_t>()>;
using ReservationWriter =
    std::function<PDFCompressionPrivateArtifactRoot::MarkerWriteResult(std::int64_t, int marker)>;
using MarkerMutationHook = std::function<void()>;
// fstatvfs in its own shape: 0, or -1 with errno.
using VolumeStatusReader = std::function<int(int, struct statvfs*)>;

void withQuotaLock(int rootFD, const LockOpener& lockOpener, const std::function<void()>& body);

void reserve(int rootFD, int workspaceFD, const std::string& workspaceName, int markerFD, std::int64_t bytes,
             std::int64_t limit, const AvailableCapacity& availableCapacity = {},
             const ReservationWriter& reservationWriter = {}, const LockOpener& quotaLockOpener = {},
             const PDFCompressionPrivateArtifactRoot::EntryReader& directoryEntryReader = {},
             const VolumeStatusReader& volumeStatus = {});
void release(int rootFD, int workspaceFD, const std::string& workspaceName, int markerFD);
void quarantine(int rootFD, int workspaceFD, const std::string& workspaceName, int markerFD,
                const MarkerMutationHook& markerMutationHook = {});

// Bytes the user may still allocate on the root's volume (f_bavail times
// the fragment size); nullopt when unknown or beyond 64 bits.
std::optional<std::int64_t> availableBytes(int rootFD, const VolumeStatusReader& volumeStatus = {});
PDFCompressionPrivateArtifactRoot::MarkerWriteResult defaultReservationWriter(std::int64_t bytes, int marker);

}  // namespace media_compression::PDFCompressionPrivateArtifactReservation

namespace media_compression::PDFCompressionTemporaryCapacity {

std::optional<std::int64_t> candidateOutputLimit(std::int64_t sourceSize);
std::optional<std::int64_t> required(std::int64_t sourceSize, std::int64_t candidateCount);
std::optional<std::int64_t> requiredForPendingCandidate(std::int64_t sourceSize, std::int64_t retainedWorkspaceBytes,
                                                        std::int64_t simultaneousOutputCount);

}  // namespace media_compression::PDFCompressionTemporaryCapacity
