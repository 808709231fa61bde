#pragma once
// The private workspace's static operations: its bounded listing, which
// output monitoring shares with the workspace. Names, markers and removals,
// the inventory and sweep, and reservations have headers of their own.
#include <dirent.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace media_compression {

namespace PDFCompressionPrivateArtifactRoot {
    // readdir(3)'s shape.
    using EntryReader = std::function<dirent*(DIR*)>;

    // The names in the folder `directoryDescriptor` (without "." and ".."),
    // sorted; nullopt when it cannot be read to its end or holds more than
    // `maximumCount` names.
    std::optional<std::vector<std::string>> directoryEntryNames(int directoryDescriptor, int maximumCount,
                                                                const EntryReader& entryReader = {});
}  // namespace PDFCompressionPrivateArtifactRoot

}  // namespace media_compression
