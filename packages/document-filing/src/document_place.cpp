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
#include "support/folder_identity.hpp"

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

// The digests a file in the document's place may hold to be the document.
std::vector<std::string> documentDigests(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    std::vector<std::string> digests{operation.sourceFingerprint};
    for (const FilingStep& step : steps) {
        if (step.kind == FilingStepKind::copy)
            digests.push_back(step.expectedFingerprint);
        else if (step.observedFingerprint)
            digests.push_back(*step.observedFingerprint);
    }
    return digests;
}

bool holdsOneOf(const support::FileURL& url, const std::vector<std::string>& digests) {
    try {
        const std::string digest = DocumentHash::hash(url);
        return std::find(digests.begin(), digests.end(), digest) != digests.end();
    } catch (...) {
        return false;
    }
}

struct HiddenFile {
    std::string identity;
    std::string fingerprint;
};

// The restore file's identity and digest; anything there that is not a
// regular file is not ours to touch and is named.
HiddenFile examineRestore(const support::FileURL& restore) {
    try {
        return HiddenFile{fileIdentity(restore), DocumentHash::hash(restore)};
    } catch (...) {
        throw FilingError::discardPreparedEvidence(restore);
    }
}

bool leadingPartOfAny(const support::FileURL& file, const std::vector<ProvenFile>& copies) {
    return std::any_of(copies.begin(), copies.end(), [&file](const ProvenFile& copy) {
        try {
            return isLeadingPartOf(file, copy.url);
        } catch (...) {
            return false;
        }
    });
}

}  // namespace

void requireFolderFiledFrom(const FilingOperation& operation) {
    const support::FileURL folder = operation.sourceURL.deletingLastPathComponent();
    const auto status = support::statPath(folder.path());
    if (!status || !S_ISDIR(status->st_mode)) throw FilingError::documentFolderUnavailable(folder);
    if (!operation.sourceFolderIdentity) return;
    const std::optional<std::string> current = support::folderIdentityText(folder.path());
    if (!current || !support::sameFolder(*operation.sourceFolderIdentity, *current))
        throw FilingError::documentFolderUnavailable(folder);
}

void rethrowAsNotWrittenBack(const support::FileURL& folder) {
    try {
        throw;
    } catch (const FilingError&) {
        throw;
    } catch (const support::Error& error) {
        throw FilingError::documentNotWrittenBack(folder, error);
    }
}

namespace {

// Writes `from` into the empty place through the hidden restore file.
void writeBack(const FilingOperation& operation, const std::vector<std::string>& digests, const ProvenFile& from,
               const support::FileURL& restore) {
    const support::FileURL& place = operation.sourceURL;
    const support::FileURL folder = place.deletingLastPathComponent();
    std::string identity;
    try {
        identity = copyToNewStagedFile(from.url, restore);
    } catch (...) {
        rethrowAsNotWrittenBack(folder);
    }
    try {
        if (DocumentHash::hash(restore) != from.fingerprint) throw FilingError::preparedChanged(restore);
        renameExclusive(restore, place);
    } catch (...) {
        removeStagedFileIfUnchanged(restore, identity);
        // The copy itself in the place means that the rename happened but
        // its folder was not synced; the document the user put there
        // meanwhile is as good. Anything else there is not the document.
        const auto status = support::lstatPath(place.path());
        if (status && S_ISREG(status->st_mode) &&
            (support::fileIdentityText(*status) == identity || holdsOneOf(place, digests)))
            return;
        if (status) throw FilingError::documentPlaceTaken(place);
        rethrowAsNotWrittenBack(folder);
    }
}

}  // namespace

std::optional<std::string> folderIdentity(const support::FileURL& folder) {
    return support::folderIdentityText(folder.path());
}

bool outputRemovedByUser(const FilingStep& step) {
    if (checkedPathExists(step.destinationURL)) return false;
    const support::FileURL folder = step.destinationURL.deletingLastPathComponent();
    const auto status = support::statPath(folder.path());
    if (!status || !S_ISDIR(status->st_mode)) throw FilingError::destinationFolderUnavailable(folder);
    if (step.destinationFolderIdentity) {
        const std::optional<std::string> current = support::folderIdentityText(folder.path());
        if (!current || !support::sameFileSystem(*step.destinationFolderIdentity, *current))
            throw FilingError::destinationFolderUnavailable(folder);
        return true;
    }
    const std::optional<std::string>& identity = recordedIdentity(step);
    if (!identity || deviceOf(support::fileIdentityText(*status)) != deviceOf(*identity))
        throw FilingError::destinationFolderUnavailable(folder);
    return true;
}

bool carriesMovedBytes(const FilingStep& step, const support::FileURL& url) {
    const std::string digest = DocumentHash::hash(url);
    return digest == step.expectedFingerprint || (step.observedFingerprint && digest == *step.observedFingerprint);
}

bool documentBytesInPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    const auto status = support::lstatPath(operation.sourceURL.path());
    return status && S_ISREG(status->st_mode) && holdsOneOf(operation.sourceURL, documentDigests(operation, steps));
}

bool keepDocumentInItsPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps) {
    const support::FileURL& place = operation.sourceURL;
    validateNoSymlinkAncestors(place);
    const std::vector<std::string> digests = documentDigests(operation, steps);
    const support::FileURL restore = documentRestoreURL(operation);
    const bool restoreLeft = checkedPathExists(restore);

    const auto status = support::lstatPath(place.path());
    if (!status && errno != ENOENT && errno != ENOTDIR) throw lastPosixFailure();
    // The usual case, met before every copy goes: the document is there,
    // and the copies need not be read.
    if (status && S_ISREG(status->st_mode) && holdsOneOf(place, digests)) {
        // An interrupted write-back is no longer needed.
        if (restoreLeft) {
            const HiddenFile left = examineRestore(restore);
            unlinkVerifiedRegularFile(restore, left.identity, left.fingerprint);
        }
        return true;
    }
    const std::vector<ProvenFile> copies = ownCopies(operation, steps);
    if (copies.empty() && !restoreLeft) return false;
    // Whatever the user put there stays, and so does every file that holds
    // the filed bytes.
    if (status) throw FilingError::documentPlaceTaken(place);
    requireFolderFiledFrom(operation);

    if (restoreLeft) {
        const HiddenFile left = examineRestore(restore);
        if (std::find(digests.begin(), digests.end(), left.fingerprint) != digests.end()) {
            // Written whole and checked before the rename that never came.
            try {
                renameExclusive(restore, place);
            } catch (...) {
                rethrowAsNotWrittenBack(place.deletingLastPathComponent());
            }
            return true;
        }
        // Cut short while it was written: a part of a copy still there goes.
        // Where no copy holds it whole, it is the last trace of the document
        // and stays, named.
        if (!leadingPartOfAny(restore, copies)) throw FilingError::discardPreparedEvidence(restore);
        unlinkVerifiedRegularFile(restore, left.identity, left.fingerprint);
    }
    if (copies.empty()) return false;
    writeBack(operation, digests, copies.front(), restore);
    return true;
}

}  // namespace document_filing
