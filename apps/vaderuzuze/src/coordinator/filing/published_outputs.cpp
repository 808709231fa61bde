// The program's own filing outputs in a watched folder are recognised by
// the library's records of completed steps, and trusted only while the file
// is byte for byte, and by its file system and inode, what the step
// published.
#include "coordinator/inbox_coordinator.hpp"
#include "document_filing/filed_file_identity.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/file_identity.hpp"

namespace vaderuzuze {

InboxCoordinator::StepsByDestination InboxCoordinator::completedFilingStepsByDestination(Store& store) {
    StepsByDestination stepsByDestination;
    for (const auto& operation : store.filingOperations()) {
        for (auto& step : store.filingSteps(operation.id)) {
            if (step.state != document_library::FilingStepState::completed) continue;
            auto& steps = stepsByDestination[step.destinationURL.path()];
            steps.push_back(std::move(step));
        }
    }
    return stepsByDestination;
}

bool InboxCoordinator::isVerifiedPublishedOutput(const support::FileURL& url,
                                                 const StepsByDestination& stepsByDestination) {
    // The file is examined where the lookup found it: at its standardized
    // path, so that "x/../" cannot lead the two apart.
    const support::FileURL file = url.standardized();
    const auto found = stepsByDestination.find(file.path());
    if (found == stepsByDestination.end()) return false;
    for (const auto& step : found->second) {
        if (!step.publishedFileIdentity) continue;
        file_renaming::RenameFingerprint fingerprint;
        try {
            fingerprint = file_renaming::RenameFingerprint::capture(file);
        } catch (...) {
            continue;
        }
        const std::string& expected = step.observedFingerprint ? *step.observedFingerprint
                                                                : step.expectedFingerprint;
        if (fingerprint.digest != expected) continue;
        // Known as the engine knows it: by its file system and inode, also
        // on a stick plugged in again under another device number.
        const auto status = support::lstatPath(file.path());
        if (status && S_ISREG(status->st_mode) &&
            document_filing::isFiledFile(step.destinationFolderIdentity, *step.publishedFileIdentity,
                                         support::fileIdentityText(*status), file.deletingLastPathComponent()))
            return true;
    }
    return false;
}

}  // namespace vaderuzuze
