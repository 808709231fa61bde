#pragma once
// A private work folder in the system's temporary folder ($TMPDIR when it is
// absolute, else /tmp): a name prefix and a new upper-case UUID. That folder
// is shared between the users of the machine and the files put here are
// the user's documents, so the folder is made by one exclusive mkdir for its
// owner alone (0700). While the object lives it holds the folder locked
// (flock on the folder itself), which tells the folders of live runs, in
// this or any other process, from those that a run killed midway left
// behind; the folder takes its name only once locked (held_folder.hpp). The
// object removes the folder it made when it goes (links inside as links),
// while the name still leads to that folder. Failed removals are ignored.
#include <string>
#include <string_view>

#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

namespace support {

class LockedTemporaryFolder final {
public:
    // Only names the folder.
    explicit LockedTemporaryFolder(std::string_view prefix);
    ~LockedTemporaryFolder();
    LockedTemporaryFolder(const LockedTemporaryFolder&) = delete;
    LockedTemporaryFolder& operator=(const LockedTemporaryFolder&) = delete;

    // Creates and locks the folder (mode 0700 whatever the umask, no
    // intermediate folders); throws the platform's write error, also when
    // the name exists already, and then leaves nothing behind.
    void create();
    const FileURL& url() const noexcept { return url_; }

    // $TMPDIR when it is an absolute path, else /tmp.
    static std::string temporaryFolder();

private:
    FileURL url_;
    UniqueFd lock_;
};

// Removes the leftovers of earlier runs from the temporary folder: folders
// (never links) named `prefix` and an upper-case UUID, owned by this user,
// that no one holds locked, and the empty hidden folders of creators killed
// before they named theirs (removeUnheldFolders). Returns how many it
// removed; never throws.
int removeLeftoverTemporaryFolders(std::string_view prefix) noexcept;

}  // namespace support
