/*
 * Clears working folders left in the temporary folder, sparing those that a stored, unsettled
 * filing operation still names as the source of a step.
 */
#include "coordinator/filing/filing_working_folder.hpp"

#include <set>
#include <string>

#include "document_library/document_library_store.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {

int FilingWorkingFolder::removeLeftovers(document_library::DocumentLibraryStore& store) noexcept {
    using document_library::FilingOperationState;
    std::set<std::string> kept;
    try {
        const std::string prefix = support::appendingPathComponent(temporaryFolder(), kNamePrefix);
        for (const auto& operation : store.filingOperations()) {
            // Completed and undone operations protect no folder; every other state does.
            if (operation.state == FilingOperationState::completed || operation.state == FilingOperationState::undone)
                continue;
            for (const auto& step : store.filingSteps(operation.id)) {
                const std::string folder = support::deletingLastPathComponent(step.sourceURL.standardized().path());
                if (folder.starts_with(prefix)) kept.insert(folder);
            }
        }
    } catch (...) {
        // If the operations cannot be read, it is unknown which folders are needed, so none is
        // removed.
        return 0;
    }
    return support::removeLeftoverTemporaryFolders(kNamePrefix, kept);
}

}  // namespace vaderuzuze
