#pragma once
// The private temporary folder of one tool run, handed to the tool as its
// TMPDIR: "vaderuzuze-tool-<UUID>" (0700) in the temporary folder the tool
// would otherwise have used. Whatever the tool leaves there (Ghostscript's
// "gs_*" files of a run stopped at its deadline) goes with the folder when
// the run ends. The run holds a lock on the folder for its whole life, so a
// folder whose lock is free belongs to a run that was killed; the first
// folder a process makes in a place removes such folders of this user
// there. The folder takes its name only once locked (support's
// held_folder.hpp), so no sweep takes it between its creation and its lock.
#include <string>

#include "media_compression/pdf_compression_process_environment.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {

class ToolTemporaryFolder {
public:
    static constexpr std::string_view kPrefix = "vaderuzuze-tool-";

    // Creates the folder under `base`; throws the POSIX error when it
    // cannot be created or locked.
    explicit ToolTemporaryFolder(const std::string& base);
    // Removes the folder with everything in it while its path still leads
    // to it; errors leave it for a later run to remove.
    ~ToolTemporaryFolder();
    ToolTemporaryFolder(const ToolTemporaryFolder&) = delete;
    ToolTemporaryFolder& operator=(const ToolTemporaryFolder&) = delete;

    const std::string& path() const { return path_; }

    // $TMPDIR of the environment when it is absolute, else /tmp.
    static std::string baseFor(const PDFCompressionEnvironment& environment);
    // Removes the folders under `base` that no living run holds: this
    // user's, never a link; returns how many.
    static int removeAbandoned(const std::string& base);

private:
    std::string path_;
    support::UniqueFd folder_;  // holds the lock
};

}  // namespace media_compression
