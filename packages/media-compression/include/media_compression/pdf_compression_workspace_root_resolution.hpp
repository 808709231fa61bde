#pragma once
// Finding or making the private root for a source: the container on the
// source's volume, the bootstrap lock that serialises every resolution of
// that container, the 0700 root with its 18-byte marker (a torn marker is
// rewritten, a root that cannot be proven is set aside, never reused), and
// the sweep of stale run folders while the lock is still held.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {

namespace PDFCompressionPrivateArtifactNamespace {
inline constexpr std::string_view defaultName = "Duzad-PDFCompression-v2";
// The name this application gives its roots.
inline constexpr std::string_view applicationName = "Vaderuzuze-PDFCompression-v1";
// The name unchanged, or failedToCreateOutput.
std::string validated(std::string_view name);
}  // namespace PDFCompressionPrivateArtifactNamespace

namespace PDFCompressionPrivateArtifactRoot {

inline constexpr std::string_view bootstrapLockName = ".Duzad-PDFCompression-v1.lock";
inline constexpr std::string_view rootMarkerName = ".duzad-root-v1";
inline constexpr std::int64_t rootSweepLimit = 17'179'869'184;

using RootMarkerWriter = std::function<bool(int, std::string_view)>;
using BootstrapRemovalHook = std::function<void(const support::FileURL&)>;
// A path → a descriptor, negative on failure.
using ContainerOpener = std::function<int(const std::string&)>;

support::FileURL url(const support::FileURL& appropriateFor, const std::optional<std::string>& rootNamespace = {},
                     const RootMarkerWriter& rootMarkerWriter = {},
                     const BootstrapRemovalHook& bootstrapRemovalHook = {},
                     const ContainerOpener& containerOpener = {}, const FileSystemTypeReader& fileSystemType = {});

support::UniqueFd openBootstrapLock(int container, std::uint64_t device, const std::string& name);
bool verifyRootMarker(int root);
bool recoverIncompleteRoot(int root, std::uint64_t device);
void setAsideUnverifiableRoot(const std::string& name, FileIdentity identity, int container);
void createRootMarker(int root, const RootMarkerWriter& writer);
bool writeAndSyncRootMarker(int descriptor, std::string_view bytes);
void rollbackCreatedRoot(FileIdentity identity, int rootFD, int parentFD, const std::string& name);
void removeBootstrapDirectory(const support::FileURL& directory, const BootstrapRemovalHook& mutationHook);

}  // namespace PDFCompressionPrivateArtifactRoot

}  // namespace media_compression
