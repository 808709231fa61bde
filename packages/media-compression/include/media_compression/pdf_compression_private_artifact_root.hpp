#pragma once
// The private workspace's static operations. For now its bounded listing,
// which output monitoring shares with the workspace.
#include <dirent.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace media_compression {

struct PDFCompressionPrivateArtifactRoot {
    // readdir(3)'s shape.
    using EntryReader = std::function<dirent*(DIR*)>;

    // The names in the folder `directoryDescriptor` (without "." and ".."),
    // sorted; nullopt when it cannot be read to its end or holds more than
    // `maximumCount` names.
    static std::optional<std::vector<std::string>> directoryEntryNames(int directoryDescriptor, int maximumCount,
                                                                       const EntryReader& entryReader = {});
};

}  // namespace media_compression
