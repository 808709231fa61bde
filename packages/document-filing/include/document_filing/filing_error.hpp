#pragma once
// The filing engine's errors. Their fixed English messages become the
// failure texts of operations, steps and results, and the application maps
// them to German sentences, so each text is exact.
#include <memory>
#include <optional>
#include <string_view>

#include "document_filing/filing_states.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_filing {

inline constexpr std::string_view kFilingErrorDomain = "DocumentFiling.FilingError";
inline constexpr std::string_view kFilingInjectedCrashDomain = "DocumentFiling.FilingInjectedCrash";

class FilingError : public support::Error {
public:
    // Declaration order; the error code is the case's position.
    enum class Case {
        operationMissing,
        destinationAlreadyExists,
        destinationParentMissing,
        pathContainsSymlink,
        sourceChanged,
        preparedChanged,
        outputChanged,
        outputNotOwned,
        incompleteStep,
        operationNotDiscardable,
        discardPreparedEvidence,
        discardPublishedEvidence,
        discardAmbiguousEvidence,
        crossVolumeMove,
        destinationFolderUnavailable,
        documentPlaceTaken,
        documentFolderUnavailable,
        documentNotWrittenBack,
        discardRemovedOutput,
        documentNotSynced,
    };

    static FilingError operationMissing(const support::UUID& operationID);
    static FilingError destinationAlreadyExists(const support::FileURL& url);
    static FilingError destinationParentMissing(const support::FileURL& folder);
    static FilingError pathContainsSymlink(const support::FileURL& prefix);
    static FilingError sourceChanged(const support::FileURL& url);
    static FilingError preparedChanged(const support::FileURL& url);
    static FilingError outputChanged(const support::FileURL& url);
    static FilingError outputNotOwned(const support::FileURL& url);
    // A step, or an operation whose step set is incomplete.
    static FilingError incompleteStep(const support::UUID& id);
    static FilingError operationNotDiscardable(const support::UUID& operationID,
                                               FilingOperationState state);
    static FilingError discardPreparedEvidence(const support::FileURL& url);
    static FilingError discardPublishedEvidence(const support::FileURL& url);
    static FilingError discardAmbiguousEvidence(const support::UUID& stepID);
    static FilingError crossVolumeMove(const support::FileURL& source,
                                       const support::FileURL& destination);
    // The folder a file was filed into is gone, or no longer on the volume
    // the file was filed to (unmounted, say): its absence there proves
    // nothing.
    static FilingError destinationFolderUnavailable(const support::FileURL& folder);
    // Undo found a file in the document's place that does not hold the
    // document's bytes (another document under its name, the user's own
    // version; the document cut short, only where no file of the
    // operation's holds the original whole to put back over it) or an
    // entry that is no file: while it stands there, the filed copies are
    // the only files holding the filed bytes.
    static FilingError documentPlaceTaken(const support::FileURL& place);
    // The folder the document was filed from is not there as the folder it
    // was (a share not mounted, a folder made anew at its path): the
    // document written back there would be lost to the user.
    static FilingError documentFolderUnavailable(const support::FileURL& folder);
    // The same, naming a file of the operation's own that holds the
    // document's bytes (as destinationURL()), which the user can put back
    // there by hand: a filed copy, or the moved document where it lies.
    enum class NamedFile { copy, movedDocument };
    static FilingError documentFolderUnavailable(const support::FileURL& folder, const support::FileURL& file,
                                                 NamedFile named = NamedFile::copy);
    // Writing the document back into its folder failed; `cause` is the
    // system's error (a full disk, a refused write), kept as the underlying
    // error.
    static FilingError documentNotWrittenBack(const support::FileURL& folder, const support::Error& cause);
    // The document stands in its place (it never left, or is back there),
    // but the sync of its data or of its folder failed: until it is on
    // disk no file holding the filed bytes elsewhere may go. `cause` as
    // above.
    static FilingError documentNotSynced(const support::FileURL& folder, const support::Error& cause);
    // Discard met a step that published a file the user has since removed:
    // only undo ends such an operation.
    static FilingError discardRemovedOutput(const support::FileURL& url);

    Case errorCase() const noexcept { return case_; }
    // The payload; which parts are present depends on the case.
    const std::optional<support::UUID>& identifier() const noexcept { return identifier_; }
    const std::optional<support::FileURL>& url() const noexcept { return url_; }
    const std::optional<support::FileURL>& destinationURL() const noexcept { return destination_; }
    const std::optional<FilingOperationState>& state() const noexcept { return state_; }
    // What destinationURL() is, where a refusal names a file to put back.
    NamedFile namedFile() const noexcept { return namedFile_; }
    // The message; the same text as description().
    const std::string& errorDescription() const noexcept { return description(); }

private:
    FilingError(Case errorCase, std::string message, std::shared_ptr<const support::Error> underlying = nullptr);
    static FilingError withURL(Case errorCase, std::string_view prefix, const support::FileURL& url);

    Case case_;
    std::optional<support::UUID> identifier_;
    std::optional<support::FileURL> url_;
    std::optional<support::FileURL> destination_;
    std::optional<FilingOperationState> state_;
    NamedFile namedFile_ = NamedFile::copy;
};

// The failure a crash hook reports: the engine stops where it stands, as a
// real crash would.
class FilingInjectedCrash : public support::Error {
public:
    FilingInjectedCrash();
};

// The named places where the engine calls its crash hook, each with the
// step concerned.
struct FilingCrashPoint {
    enum class Kind {
        afterPrepared,
        afterPublished,
        beforeStagingCleanup,
        afterStagingCleanupQuarantine,
        beforeUndoQuarantine,
        afterUndoQuarantine,
    };
    Kind kind;
    support::UUID stepID;

    friend bool operator==(const FilingCrashPoint&, const FilingCrashPoint&) = default;
};

// The case name ("afterPrepared", ...), for tools that pick a point by name.
std::string_view name(FilingCrashPoint::Kind kind);
std::optional<FilingCrashPoint::Kind> filingCrashPointKindNamed(std::string_view name);

}  // namespace document_filing
