#pragma once
// What every part of the private workspace shares: the marker constants,
// identities, the owner marker's reservation word, quarantine names, the
// names a run folder may hold, and removals that prove an entry's identity
// under a quarantine name before unlinking it. Nothing here follows a link.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace media_compression::PDFCompressionPrivateArtifactRoot {

inline constexpr std::string_view rootMarker = "Duzad-PDF-Root-v1\n";
inline constexpr std::string_view markerPrefix = "Duzad-PDF-Owned-v1\n";
inline constexpr std::size_t markerReservationOffset = markerPrefix.size() + 32;
inline constexpr std::size_t markerSizeWithoutWord = markerReservationOffset;
inline constexpr std::size_t markerSizeWithWord = markerReservationOffset + 8;
inline constexpr std::string_view ownerMarkerName = ".duzad-owner-v1";

// Device numbers are 64 bits wide here; tmpfs, overlay and btrfs hand out
// devices far above 32 bits.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity identityFromStat(const struct stat& status);
// fstatat without following the last component; nullopt when it fails.
std::optional<FileIdentity> identityAt(int folder, const std::string& name);
std::optional<FileIdentity> identityOf(int descriptor);

struct MarkerReservation {
    enum class Kind { unreserved, quarantined, reserved };
    Kind kind = Kind::unreserved;
    std::int64_t bytes = 0;  // only for reserved
    friend bool operator==(const MarkerReservation&, const MarkerReservation&) = default;
};
enum class MarkerWriteResult { written, insufficientSpace, failed };

enum class QuarantineKind { file, marker, directory };
std::string_view quarantineKindName(QuarantineKind kind);

struct QuarantineEntry {
    QuarantineKind kind = QuarantineKind::file;
    FileIdentity identity;
    // A fresh name carrying the identity; nullopt for a device of 2^63 or
    // more, which the parser would refuse.
    static std::optional<std::string> name(QuarantineKind kind, FileIdentity identity);
    static std::optional<QuarantineEntry> parse(std::string_view name);
};

bool isCandidateName(std::string_view name);

// The owner marker of a run folder opened read-write and proven (a private
// regular file of 51 or 59 bytes beginning with the prefix), or -1.
int openAndVerifyMarker(int runFolder);
// Puts back an owner marker that an interrupted removal left under its
// quarantine name. False when the folder cannot be read, holds two such
// markers, or the one found cannot be proven and renamed back.
bool restoreMarkerQuarantine(int runFolder);

// Renamed to a quarantine name, proven there, unlinked; renamed back when
// the proof fails. The kind is marker for the owner marker, else file.
bool removeFileIfIdentity(int parent, const std::string& name, FileIdentity identity);
bool removeDirectoryIfIdentity(int parent, const std::string& name, FileIdentity identity);
std::optional<std::string> quarantineDirectoryForRemoval(int parent, const std::string& name, FileIdentity identity);

std::optional<MarkerReservation> reservation(int marker);

using PwriteOperation = std::function<ssize_t(int, const void*, std::size_t, off_t)>;
using SyncOperation = std::function<int(int)>;
// The eight bytes in memory order at offset 51, then the sync.
MarkerWriteResult writeAndSyncReservationWord(const std::array<std::uint8_t, 8>& word, int marker,
                                              const PwriteOperation& pwriteOperation = {},
                                              const SyncOperation& syncOperation = {});
std::array<std::uint8_t, 8> bigEndianWord(std::uint64_t value);

namespace testing {
// A point inside the removals right after the rename to a quarantine name;
// only the workspace helper program sets it, to die there.
extern void (*afterQuarantineRename)();
}  // namespace testing

}  // namespace media_compression::PDFCompressionPrivateArtifactRoot
