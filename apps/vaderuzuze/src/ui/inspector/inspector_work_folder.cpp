#include "ui/inspector/inspector_work_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "coordinator/filing/filing_working_folder.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::ui {

support::FileURL createInspectorWorkFolder() {
    const std::string path = support::appendingPathComponent(
        FilingWorkingFolder::temporaryFolder(), kInspectorWorkFolderPrefix + support::UUID::random().text());
    // The mode is exact whatever the umask, which may only take bits away.
    if (::mkdir(path.c_str(), S_IRWXU) != 0) throw support::cocoaWriteError(errno);
    return support::FileURL::fromPath(path, true);
}

}  // namespace vaderuzuze::ui
