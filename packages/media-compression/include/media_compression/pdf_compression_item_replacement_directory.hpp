#pragma once
// Where the private workspace lives on a volume: a fresh 0700 folder
// (mkdtemp) inside a "TemporaryItems" folder private to the user on the
// base's own device, so that publishing a result is a rename within one
// volume. The user's cache folder serves when it lies on that device;
// otherwise a ".vaderuzuze-tmp-<uid>" folder at the volume's mount root.
// The shared /tmp (1777, root's) is never used here.
#include <cstdint>
#include <string>

namespace media_compression::PDFCompressionPrivateArtifactRoot {

// The new folder's path. Throws support::cocoaWriteError(errno) when no
// private container can be made or proven on that device.
std::string itemReplacementDirectory(const std::string& basePath, std::uint64_t baseDevice);

// File systems whose flock is emulated by record locks (network and FUSE):
// the activity probe would see nothing there, so no workspace is kept on them.
bool isRefusedFileSystem(long fileSystemType);

}  // namespace media_compression::PDFCompressionPrivateArtifactRoot
