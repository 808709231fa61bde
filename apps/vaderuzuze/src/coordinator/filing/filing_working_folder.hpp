#pragma once
// The private folder in which a compressed filing's working copy is made:
// "vaderuzuze-filing-" and a new upper-case UUID in the system's temporary
// folder ($TMPDIR when it is absolute, else /tmp). The temporary folder is
// shared between the users of the machine, so the folder is made by this
// process alone (an exclusive mkdir) and for its owner alone (0700).
//
// The object names the folder from the start and removes it when it goes,
// whether or not it was created, without following links inside it; a
// failed removal is ignored. A crash leaves it behind.
#include <string>

#include "support/file_url.hpp"

namespace vaderuzuze {

class FilingWorkingFolder final {
public:
    static constexpr const char* kNamePrefix = "vaderuzuze-filing-";

    FilingWorkingFolder();
    ~FilingWorkingFolder();
    FilingWorkingFolder(const FilingWorkingFolder&) = delete;
    FilingWorkingFolder& operator=(const FilingWorkingFolder&) = delete;

    // Creates the folder (mode 0700, no intermediate folders); throws the
    // platform's write error, also when the name exists already.
    void create();
    const support::FileURL& url() const noexcept { return url_; }

    // $TMPDIR when it is an absolute path, else /tmp.
    static std::string temporaryFolder();

private:
    support::FileURL url_;
};

}  // namespace vaderuzuze
