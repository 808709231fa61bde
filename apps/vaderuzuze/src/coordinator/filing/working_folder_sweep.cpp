#include "coordinator/filing/working_folder_sweep.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <set>
#include <string>
#include <vector>

#include "coordinator/filing/filing_working_folder.hpp"
#include "document_library/document_library_store.hpp"
#include "support/paths.hpp"
#include "support/unique_fd.hpp"

namespace vaderuzuze {
namespace {

// The folders under the temporary folder that a step of an open operation
// takes its source from.
std::set<std::string> foldersOfOpenOperations(document_library::DocumentLibraryStore& store) {
    using document_library::FilingOperationState;
    const std::string prefix =
        support::appendingPathComponent(FilingWorkingFolder::temporaryFolder(), FilingWorkingFolder::kNamePrefix);
    std::set<std::string> folders;
    for (const auto& operation : store.filingOperations()) {
        if (operation.state == FilingOperationState::completed || operation.state == FilingOperationState::undone)
            continue;
        for (const auto& step : store.filingSteps(operation.id)) {
            const std::string folder = support::deletingLastPathComponent(step.sourceURL.standardized().path());
            if (folder.starts_with(prefix)) folders.insert(folder);
        }
    }
    return folders;
}

}  // namespace

int removeSettledWorkingFolders(document_library::DocumentLibraryStore& store) noexcept {
    try {
        // Held the way a live filing holds its folder, for the time of the
        // sweep: the sweep passes over what someone holds.
        std::vector<support::UniqueFd> held;
        for (const std::string& folder : foldersOfOpenOperations(store)) {
            support::UniqueFd descriptor(
                support::openCloexec(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            if (descriptor && ::flock(descriptor.get(), LOCK_EX | LOCK_NB) == 0) held.push_back(std::move(descriptor));
        }
        return FilingWorkingFolder::removeLeftovers();
    } catch (...) {
        return 0;
    }
}

}  // namespace vaderuzuze
