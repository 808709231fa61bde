#pragma once
// The private folder in which a compressed filing's working copy is made:
// "vaderuzuze-filing-" and a new upper-case UUID in the system's temporary
// folder ($TMPDIR when it is absolute, else /tmp), for its owner alone
// (0700), made by this process alone (an exclusive mkdir) and held locked
// while the filing runs.
//
// The object names the folder from the start and removes it when it goes,
// whether or not it was created, without following links inside it; a
// failed removal is ignored. A filing killed midway leaves it behind, and
// the next start removes it (removeLeftovers).
#include <string>

#include "support/file_url.hpp"
#include "support/locked_temporary_folder.hpp"

namespace vaderuzuze {

class FilingWorkingFolder final {
public:
    static constexpr const char* kNamePrefix = "vaderuzuze-filing-";

    FilingWorkingFolder() : folder_(kNamePrefix) {}

    // Creates the folder (mode 0700, no intermediate folders); throws the
    // platform's write error, also when the name exists already.
    void create() { folder_.create(); }
    const support::FileURL& url() const noexcept { return folder_.url(); }

    // $TMPDIR when it is an absolute path, else /tmp.
    static std::string temporaryFolder() { return support::LockedTemporaryFolder::temporaryFolder(); }
    // Removes the working folders of this user's filings that ended midway
    // (no live filing holds them); returns how many.
    static int removeLeftovers() noexcept { return support::removeLeftoverTemporaryFolders(kNamePrefix); }

private:
    support::LockedTemporaryFolder folder_;
};

}  // namespace vaderuzuze
