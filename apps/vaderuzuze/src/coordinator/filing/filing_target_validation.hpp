#pragma once
// The test of a filing's destination folders before anything is written:
// the first condition under which the filing engine could not file safely,
// as one German sentence. It reads the file system and writes nothing,
// keeps nothing between calls and has no coordinator state, so the review
// screens run it on their own thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/file_url.hpp"

namespace vaderuzuze {

struct FilingTargetValidation {
    FilingTargetValidation() = delete;

    // Whether the folder's volume renames without replacing; none when it
    // does not say. Throws when it cannot be read.
    using ExclusiveRenameProbe = std::function<std::optional<bool>(const support::FileURL& folder)>;
    // The device number of a file or folder; throws when it cannot be read.
    using DeviceIDProbe = std::function<std::uint64_t(const support::FileURL& url)>;

    // Every folder in list order; the last one is the move folder unless the
    // source is retained. None when all pass or the list is empty. Never
    // throws: a failing probe becomes its sentence. Empty probes mean the
    // defaults.
    static std::optional<std::string> problem(const support::FileURL& source, const std::string& name,
                                              const std::vector<support::FileURL>& destinations,
                                              bool retainSource,
                                              const ExclusiveRenameProbe& supportsExclusiveRename = {},
                                              const DeviceIDProbe& deviceID = {});

    // The default exclusive-rename probe: the folder's file-system type
    // against the allow-list.
    static std::optional<bool> volumeSupportsExclusiveRenaming(const support::FileURL& folder);

private:
    // The default device probe: lstat's device number; the POSIX error of
    // lstat (EIO when errno says nothing) on failure.
    static std::uint64_t deviceID(const support::FileURL& url);
};

}  // namespace vaderuzuze
