#include "document_place.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "leftover_staging.hpp"
#include "posix_failure.hpp"
#include "staged_copy.hpp"
#include "support/file_identity.hpp"

namespace document_filing {

namespace {

// The device part of a "device:inode" identity.
std::string_view deviceOf(std::string_view identity) { return identity.substr(0, identity.find(':')); }

// The identity the step recorded for the file it put in place.
const std::optional<std::string>& recordedIdentity(const FilingStep& step) {
    if (step.publishedFileIdentity) return step.publishedFileIdentity;
    if (step.undoQuarantineFileIdentity) return step.undoQuarantineFileIdentity;
    return step.preparedFileIdentity;
}

struct ProvenFile {
    support::FileURL url;
    std::string fingerprint;
};

// The file at `url` when it carries the identity and digest recorded for
// it; anything that cannot be shown answers none.
std::optional<ProvenFile> provenAt(const support::FileURL& url, const std::optional<std::string>& identity,
                                   const std::optional<std::string>& fingerprint) {
    if (!identity || !fingerprint) return std::nullopt;
    try {
        if (!checkedPathExists(url) || fileIdentity(url) != *identity || DocumentHash::hash(url) != *fingerprint)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return ProvenFile{url, *fingerprint};
}

// Every file of the operation's own that holds what a copy step wrote, the
// document's own bytes first: undo would remove each of them.
std::vector<ProvenFile> ownCopies(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    std::vector<ProvenFile> copies;
    const auto add = [&copies](std::optional<ProvenFile> file) {
        if (file) copies.push_back(std::move(*file));
    };
    for (const FilingStep& step : steps) {
        if (step.kind != FilingStepKind::copy || step.state == FilingStepState::undone) continue;
        add(provenAt(step.destinationURL, step.publishedFileIdentity, step.expectedFingerprint));
        if (step.undoQuarantineURL)
            add(provenAt(*step.undoQuarantineURL, step.undoQuarantineFileIdentity, step.undoQuarantineFingerprint));
        else
            add(provenAt(undoQuarantineURL(step), step.publishedFileIdentity, step.expectedFingerprint));
        if (step.preparedURL) add(provenAt(*step.preparedURL, step.preparedFileIdentity, step.preparedFingerprint));
        add(provenAt(cleanupQuarantineURL(step), step.preparedFileIdentity, step.preparedFingerprint));
    }
    std::stable_partition(copies.begin(), copies.end(), [&operation](const ProvenFile& file) {
        return file.fingerprint == operation.sourceFingerprint;
    });
    return copies;
}

// A restore that stopped before its rename leaves its hidden file: a part
// of the copy it was written from goes, anything else stays and is named.
void removeInterruptedRestore(const support::FileURL& restore, const ProvenFile& from) {
    if (!checkedPathExists(restore)) return;
    std::string identity, fingerprint;
    bool leadingPart = false;
    try {
        identity = fileIdentity(restore);
        fingerprint = DocumentHash::hash(restore);
        leadingPart = isLeadingPartOf(restore, from.url);
    } catch (...) {
    }
    if (!leadingPart) throw FilingError::discardPreparedEvidence(restore);
    unlinkVerifiedRegularFile(restore, identity, fingerprint);
}

}  // namespace

bool outputRemovedByUser(const FilingStep& step) {
    if (checkedPathExists(step.destinationURL)) return false;
    const support::FileURL folder = step.destinationURL.deletingLastPathComponent();
    const auto status = support::statPath(folder.path());
    const std::optional<std::string>& identity = recordedIdentity(step);
    if (!status || !S_ISDIR(status->st_mode) || !identity ||
        deviceOf(support::fileIdentityText(*status)) != deviceOf(*identity))
        throw FilingError::destinationFolderUnavailable(folder);
    return true;
}

bool carriesMovedBytes(const FilingStep& step, const support::FileURL& url) {
    const std::string digest = DocumentHash::hash(url);
    return digest == step.expectedFingerprint || (step.observedFingerprint && digest == *step.observedFingerprint);
}

void keepDocumentInItsPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    const support::FileURL& place = operation.sourceURL;
    validateNoSymlinkAncestors(place);
    if (const auto status = support::lstatPath(place.path())) {
        if (S_ISREG(status->st_mode)) return;
        throw FilingError::destinationAlreadyExists(place);
    }
    if (errno != ENOENT && errno != ENOTDIR) throw lastPosixFailure();
    const support::FileURL folder = place.deletingLastPathComponent();
    const auto folderStatus = support::statPath(folder.path());
    if (!folderStatus || !S_ISDIR(folderStatus->st_mode)) throw FilingError::destinationParentMissing(folder);

    const std::vector<ProvenFile> copies = ownCopies(operation, steps);
    if (copies.empty()) return;
    const ProvenFile& from = copies.front();
    const support::FileURL restore = documentRestoreURL(operation);
    removeInterruptedRestore(restore, from);

    const std::string identity = copyToNewStagedFile(from.url, restore);
    try {
        if (DocumentHash::hash(restore) != from.fingerprint) throw FilingError::preparedChanged(restore);
        renameExclusive(restore, place);
    } catch (...) {
        removeStagedFileIfUnchanged(restore, identity);
        // Whatever the user put in the document's place meanwhile stands
        // there now, which is all that is asked. The copy itself there means
        // that the rename happened but its folder was not synced.
        const auto status = support::lstatPath(place.path());
        if (status && S_ISREG(status->st_mode) && support::fileIdentityText(*status) != identity) return;
        throw;
    }
}

}  // namespace document_filing
