// The entry point and the first journal writes of an operation.
#include "document_filing/document_filer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "document_place.hpp"
#include "failure_text.hpp"
#include "recorded_document.hpp"
#include "support/file_identity.hpp"
#include "support/unique_fd.hpp"
#include "watched_journal.hpp"

namespace document_filing {

namespace {

struct FileID {
    dev_t device;
    ino_t inode;
    friend bool operator==(const FileID&, const FileID&) = default;
};

FileID idOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// An error that means no file can be reached by the path.
bool namesNoFile(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

// Whether the path reaches the file, as the entry itself or through a link
// at its end; nullopt when that cannot be told.
std::optional<bool> reaches(const support::FileURL& url, const FileID& file) {
    for (auto look : {&support::lstatPath, &support::statPath}) {
        const auto status = look(url.path());
        if (!status) {
            if (namesNoFile(errno)) continue;
            return std::nullopt;
        }
        if (idOf(*status) == file) return true;
    }
    return false;
}

// The working copy is the caller's temporary file. It is deleted only when
// it is provably a file of its own: a regular file whose device and inode
// differ from the document's and from every destination's. Path texts prove
// nothing here: a relative spelling, a linked folder or a hard link names
// the document or a destination under another path. Returns whether the
// working copy is gone.
bool removeDisposableWorkingCopy(const FilingPlan& plan) {
    const support::FileURL& artifact = plan.compression()->artifactURL();
    const std::string folder = artifact.deletingLastPathComponent().path();
    const std::string name = artifact.lastPathComponent();
    support::UniqueFd folderFd(support::openCloexec(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folderFd) return namesNoFile(errno);
    struct stat status {};
    if (::fstatat(folderFd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return namesNoFile(errno);
    if (!S_ISREG(status.st_mode)) return false;
    const FileID workingCopy = idOf(status);

    std::vector<support::FileURL> named{plan.sourceURL()};
    if (plan.moveDestination()) named.push_back(*plan.moveDestination());
    named.insert(named.end(), plan.copyDestinations().begin(), plan.copyDestinations().end());
    for (const auto& url : named) {
        const std::optional<bool> same = reaches(url, workingCopy);
        if (!same || *same) return false;
    }

    // Looked at once more through the folder right before it goes, so that
    // an entry swapped in after the checks is left alone.
    if (::fstatat(folderFd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || idOf(status) != workingCopy)
        return false;
    return ::unlinkat(folderFd.get(), name.c_str(), 0) == 0;
}

}  // namespace

DocumentFiler::DocumentFiler(std::shared_ptr<FilingJournal> journal)
    : journal(std::make_shared<WatchedJournal>(std::move(journal))),
      watchedJournal_(std::static_pointer_cast<const WatchedJournal>(this->journal)) {}

FilingResult DocumentFiler::execute(const FilingPlan& plan) {
    FilingResult result;
    try {
        result = withExclusiveAccessReturning(*journal, [&] {
            // Handing the same plan in twice never files twice.
            return journal->operation(plan.id()) ? reconcileLocked(plan.id()) : executeLocked(plan);
        });
    } catch (...) {
        result = currentFailureResult(plan.id());
    }
    if (plan.compression() && !removeDisposableWorkingCopy(plan))
        result.keptWorkingCopy = plan.compression()->artifactURL();
    return result;
}

std::vector<FilingStep> DocumentFiler::makeSteps(const FilingPlan& plan) {
    const auto& compression = plan.compression();
    const support::FileURL& copySource = compression ? compression->artifactURL() : plan.sourceURL();
    const std::string& copyFingerprint = compression ? compression->fingerprint() : plan.sourceFingerprint();

    std::vector<FilingStep> steps;
    std::int64_t ordinal = 0;
    for (const auto& destination : plan.copyDestinations()) {
        steps.emplace_back(support::UUID::random(), plan.id(), ordinal++, FilingStepKind::copy,
                           copySource, destination, copyFingerprint, FilingStepState::intentRecorded);
        steps.back().ownershipToken = support::UUID::random();
    }
    // The move comes last, so every copy is published while the document
    // is still in its place; it always moves the document itself.
    if (const auto& destination = plan.moveDestination()) {
        steps.emplace_back(support::UUID::random(), plan.id(), ordinal, FilingStepKind::move,
                           plan.sourceURL(), *destination, plan.sourceFingerprint(),
                           FilingStepState::intentRecorded);
        steps.back().ownershipToken = support::UUID::random();
    }
    return steps;
}

FilingResult DocumentFiler::executeLocked(const FilingPlan& plan) {
    std::vector<FilingStep> steps = makeSteps(plan);
    FilingOperation operation(plan.id(), plan.sourceURL(), plan.sourceFingerprint(),
                              static_cast<std::int64_t>(steps.size()), FilingOperationState::pending,
                              std::nullopt);
    operation.sourceFolderIdentity = folderIdentity(operation.sourceURL.deletingLastPathComponent());
    recordDocument(operation);
    journal->append(operation);
    for (const auto& step : steps) {
        try {
            journal->append(step);
        } catch (...) {
            operation.state = FilingOperationState::failed;
            operation.failure = currentFailureText();
            try {
                journal->update(operation);
            } catch (...) {
            }
            throw;
        }
    }
    operation.state = FilingOperationState::running;
    journal->update(operation);
    return completeForwardSteps(std::move(operation), false);
}

void DocumentFiler::crashPoint(FilingCrashPoint::Kind kind, const support::UUID& stepID) const {
    if (!crashInjector) return;
    try {
        crashInjector(FilingCrashPoint{kind, stepID});
    } catch (...) {
        throw FilingInjectedCrash();
    }
}

}  // namespace document_filing
