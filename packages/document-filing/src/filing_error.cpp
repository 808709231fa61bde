/*
 * Builds the typed exceptions that filing, undo and discard throw, and translates crash points to
 * and from their text names. Each factory composes a readable message and then stores the same
 * facts as fields, so a handler can act on the case, paths or identifiers without parsing text.
 * Failures about a single path mostly go through one shared helper, while those that wrap a system
 * error or name an identifier set their fields themselves. Both crash point lookups read one
 * table, which keeps the two directions in agreement.
 */
#include "document_filing/filing_error.hpp"

#include <string>
#include <utility>

namespace document_filing {

using support::FileURL;
using support::UUID;

// The case is kept twice: as the integer code, for handlers that see only support::Error, and
// typed in case_. Renumbering the enumerators therefore changes the codes that callers see.
FilingError::FilingError(Case errorCase, std::string message, std::shared_ptr<const support::Error> underlying)
    : support::Error(std::string(kFilingErrorDomain), static_cast<int>(errorCase), std::move(message),
                     std::move(underlying)),
      case_(errorCase) {}

// Messages name file-system paths, never URL strings, and UUIDs in their
// upper-case text.

FilingError FilingError::operationMissing(const UUID& operationID) {
    FilingError error(Case::operationMissing,
                      "Filing operation " + operationID.text() + " was not found");
    // What identifier_ refers to depends on the case: here it is an operation, in incompleteStep
    // and discardAmbiguousEvidence it is a step.
    error.identifier_ = operationID;
    return error;
}

// The path is appended directly, so the prefix must bring its own separator: "Destination already
// exists: " with /a/b.pdf gives "Destination already exists: /a/b.pdf".
FilingError FilingError::withURL(Case errorCase, std::string_view prefix, const FileURL& url) {
    FilingError error(errorCase, std::string(prefix) + url.path());
    error.url_ = url;
    return error;
}

FilingError FilingError::destinationAlreadyExists(const FileURL& url) {
    return withURL(Case::destinationAlreadyExists, "Destination already exists: ", url);
}
FilingError FilingError::destinationParentMissing(const FileURL& url) {
    return withURL(Case::destinationParentMissing, "Destination parent is missing: ", url);
}
FilingError FilingError::pathContainsSymlink(const FileURL& url) {
    return withURL(Case::pathContainsSymlink, "Path contains a symbolic link: ", url);
}
FilingError FilingError::sourceChanged(const FileURL& url) {
    return withURL(Case::sourceChanged, "Source changed before filing: ", url);
}
FilingError FilingError::preparedChanged(const FileURL& url) {
    return withURL(Case::preparedChanged, "Prepared output changed before publication: ", url);
}
FilingError FilingError::outputChanged(const FileURL& url) {
    return withURL(Case::outputChanged, "Published output changed after filing: ", url);
}
FilingError FilingError::outputNotOwned(const FileURL& url) {
    return withURL(Case::outputNotOwned, "Published output could not be proven to belong to this operation: ", url);
}
FilingError FilingError::destinationFolderUnavailable(const FileURL& url) {
    return withURL(Case::destinationFolderUnavailable, "Destination folder is not on the volume filed to: ", url);
}
FilingError FilingError::documentPlaceTaken(const FileURL& url) {
    return withURL(Case::documentPlaceTaken, "Another file stands in the document's place: ", url);
}
FilingError FilingError::documentFolderUnavailable(const FileURL& url) {
    return withURL(Case::documentFolderUnavailable, "Document folder is not the folder filed from: ", url);
}
// Keeps the message and url_ of the simpler overload, so the text names only the folder. The file
// holding the document's bytes is reachable through destination_ alone, which in this case is not
// a place anything was to be moved to.
FilingError FilingError::documentFolderUnavailable(const FileURL& url, const FileURL& file, NamedFile named) {
    FilingError error = documentFolderUnavailable(url);
    error.destination_ = file;
    error.namedFile_ = named;
    return error;
}
// Unwraps one level: a cause that wraps a POSIX error contributes that inner error to both the
// message and the underlying one, and a cause that wraps nothing is used itself. Here url is the
// folder written into, not the document.
FilingError FilingError::documentNotWrittenBack(const FileURL& url, const support::Error& cause) {
    // The system's error as the underlying one, POSIX where there is one.
    const support::Error& system = cause.underlying() ? *cause.underlying() : cause;
    // The new error owns a copy, since the reference points into a cause that may end with the
    // caller's handler. Copying as support::Error keeps only that base part of a derived error.
    FilingError error(Case::documentNotWrittenBack,
                      "Document could not be written back into " + url.path() + ": " + system.description(),
                      std::make_shared<support::Error>(system));
    error.url_ = url;
    return error;
}
// Unwraps the cause as documentNotWrittenBack does, but stands for a different situation: the
// document is in its place and only making it durable failed.
FilingError FilingError::documentNotSynced(const FileURL& url, const support::Error& cause) {
    const support::Error& system = cause.underlying() ? *cause.underlying() : cause;
    FilingError error(Case::documentNotSynced,
                      "Document in its place could not be synced in " + url.path() + ": " + system.description(),
                      std::make_shared<support::Error>(system));
    error.url_ = url;
    return error;
}
FilingError FilingError::discardRemovedOutput(const FileURL& url) {
    return withURL(Case::discardRemovedOutput, "Filing operation published output that was removed since: ", url);
}
FilingError FilingError::discardPreparedEvidence(const FileURL& url) {
    return withURL(Case::discardPreparedEvidence, "Filing operation still has prepared evidence: ", url);
}
FilingError FilingError::discardPublishedEvidence(const FileURL& url) {
    return withURL(Case::discardPublishedEvidence, "Filing operation may already have published output: ", url);
}

FilingError FilingError::incompleteStep(const UUID& id) {
    FilingError error(Case::incompleteStep,
                      "Filing step " + id.text() + " could not be reconciled automatically");
    error.identifier_ = id;
    return error;
}

FilingError FilingError::operationNotDiscardable(const UUID& operationID,
                                                 FilingOperationState state) {
    // The state appears in the message as the same rawValue text that the records store, and in
    // state_ as the enumerator.
    FilingError error(Case::operationNotDiscardable,
                      "Filing operation " + operationID.text() +
                          " cannot be discarded from state " + std::string(rawValue(state)));
    error.identifier_ = operationID;
    error.state_ = state;
    return error;
}

FilingError FilingError::discardAmbiguousEvidence(const UUID& stepID) {
    FilingError error(Case::discardAmbiguousEvidence,
                      "Filing step " + stepID.text() + " has ambiguous recovery evidence");
    error.identifier_ = stepID;
    return error;
}

FilingError FilingError::crossVolumeMove(const FileURL& source, const FileURL& destination) {
    FilingError error(Case::crossVolumeMove, "Move is not on the same volume: " + source.path() +
                                                 " -> " + destination.path());
    // Both ends of the move are kept, source in url_ and target in destination_, so a handler can
    // tell them apart without splitting the message.
    error.url_ = source;
    error.destination_ = destination;
    return error;
}

// Derives from support::Error directly and has its own domain, so a handler for FilingError lets
// it pass; one for support::Error still catches it.
FilingInjectedCrash::FilingInjectedCrash()
    : support::Error(std::string(kFilingInjectedCrashDomain), 1, "Injected filing crash") {}

namespace {
struct CrashPointName {
    FilingCrashPoint::Kind kind;
    std::string_view name;
};
// A new kind needs a row here, or it has no name and its text is not recognised. Kinds and names
// must each be unique, because the lookups stop at the first match.
constexpr CrashPointName kCrashPointNames[] = {
    {FilingCrashPoint::Kind::afterPrepared, "afterPrepared"},
    {FilingCrashPoint::Kind::afterPublished, "afterPublished"},
    {FilingCrashPoint::Kind::beforeStagingCleanup, "beforeStagingCleanup"},
    {FilingCrashPoint::Kind::afterStagingCleanupQuarantine, "afterStagingCleanupQuarantine"},
    {FilingCrashPoint::Kind::beforeUndoQuarantine, "beforeUndoQuarantine"},
    {FilingCrashPoint::Kind::afterUndoQuarantine, "afterUndoQuarantine"},
};
}  // namespace

// The view answered points at a string literal, so it stays valid for the whole run.
std::string_view name(FilingCrashPoint::Kind kind) {
    for (const auto& entry : kCrashPointNames)
        if (entry.kind == kind) return entry.name;
    // A kind without a row gives an empty view rather than an error.
    return {};
}

// Matches the exact text, letter case included: "afterPrepared" is found, "afterprepared" gives
// nullopt.
std::optional<FilingCrashPoint::Kind> filingCrashPointKindNamed(std::string_view text) {
    for (const auto& entry : kCrashPointNames)
        if (entry.name == text) return entry.kind;
    return std::nullopt;
}

}  // namespace document_filing
