#include "coordinator/filing/filing_working_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {

std::string FilingWorkingFolder::temporaryFolder() {
    if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && folder[0] == '/') return folder;
    return "/tmp";
}

FilingWorkingFolder::FilingWorkingFolder()
    : url_(support::FileURL::fromPath(
          support::appendingPathComponent(temporaryFolder(), kNamePrefix + support::UUID::random().text()),
          true)) {}

FilingWorkingFolder::~FilingWorkingFolder() {
    std::error_code ignored;
    // remove_all removes a link inside as the link, never what it names.
    std::filesystem::remove_all(url_.path(), ignored);
}

void FilingWorkingFolder::create() {
    // The mode is exact whatever the umask, which may only take bits away.
    if (::mkdir(url_.path().c_str(), S_IRWXU) != 0) throw support::cocoaWriteError(errno);
}

}  // namespace vaderuzuze
