#pragma once
// Looking into a private root: what a run folder may hold, the inventory of
// run folders with their size, reservation and activity, and the sweep of
// inactive run folders that are a day old or keep the root over its limit.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"

namespace media_compression::PDFCompressionPrivateArtifactRoot {

struct CandidateInfo {
    std::string name;
    FileIdentity identity;
    std::int64_t bytes = 0;
    friend bool operator==(const CandidateInfo&, const CandidateInfo&) = default;
};

struct ArtifactInfo {
    std::string name;
    FileIdentity identity;
    std::optional<FileIdentity> markerIdentity;
    std::vector<CandidateInfo> candidates;  // by name
    std::int64_t bytes = 0;
    std::int64_t reservedBytes = 0;
    double modified = 0;  // whole seconds since 1970
    bool active = false;
    bool quarantined = false;
    // What the folder holds against the retained limit.
    std::int64_t charge() const { return active ? std::max(bytes, reservedBytes) : bytes; }
};

enum class InspectionResult { owned, ignored, activeEntrySnapshotChanged, ownedUnverifiable };
struct ArtifactInspection {
    InspectionResult result = InspectionResult::ignored;
    ArtifactInfo info;  // for owned
};

enum class EntryVerificationResult { verified, activeEntryChanged, unverifiable };
struct EntryVerification {
    EntryVerificationResult result = EntryVerificationResult::unverifiable;
    std::vector<CandidateInfo> entries;  // for verified
};

struct ArtifactInventory {
    std::vector<ArtifactInfo> artifacts;  // not quarantined, by name
    std::int64_t quarantinedBytes = 0;
};

enum class SweepOutcome { completed, insufficientCapacity, unavailable };

struct SweepMutationPoint {
    enum class Kind { beforeSweep, afterVerification, beforeEntryRemoval };
    Kind kind = Kind::beforeSweep;
    std::string directoryName;
    std::string entryName;  // for beforeEntryRemoval
};
using SweepMutationHook = std::function<void(const SweepMutationPoint&)>;
using BeforeOpen = std::function<void(int folder, const std::string& name)>;
// fstatfs's f_type of a folder; injected to play btrfs.
using FileSystemTypeReader = std::function<std::optional<long>(int folder)>;

inline constexpr long btrfsMagic = 0x9123683E;

EntryVerification verifiedEntries(int runFolder, bool requireCandidateName, bool permitsActiveEntryRetry,
                                  const BeforeOpen& beforeOpen = {});
ArtifactInspection inspectDirectory(const std::string& name, int root, const BeforeOpen& beforeActiveEntryOpen = {},
                                    const FileSystemTypeReader& fileSystemType = {});
std::optional<ArtifactInventory> artifactInventory(int root, int maximumManagedCount,
                                                   const EntryReader& entryReader = {},
                                                   const BeforeOpen& beforeActiveEntryOpen = {},
                                                   const FileSystemTypeReader& fileSystemType = {});
bool sweepDirectory(const ArtifactInfo& record, int root, const SweepMutationHook& mutationHook = {});
// `now` in seconds since 1970.
SweepOutcome sweepStaleOwnedDirectoriesOutcome(const std::string& rootPath, double now,
                                               std::int64_t maximumRetainedBytes,
                                               const SweepMutationHook& mutationHook = {},
                                               const FileSystemTypeReader& fileSystemType = {});

bool isManagedName(const std::string& name);

}  // namespace media_compression::PDFCompressionPrivateArtifactRoot
