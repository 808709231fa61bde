#pragma once
// The journal records of one filing operation and its steps. The engine
// creates them and then changes them only through the journal; the library
// keeps its own stored records of the same names.
#include <cstdint>
#include <optional>
#include <string>

#include "document_filing/filing_states.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_filing {

struct FilingOperation {
    support::UUID id;  // equals the plan's id
    support::FileURL sourceURL;
    std::string sourceFingerprint;  // the source's digest when the plan was made
    std::optional<std::int64_t> expectedStepCount;
    FilingOperationState state = FilingOperationState::pending;
    std::optional<std::string> failure;
    // The folder the document is filed from, as support::folderIdentityText
    // gives it when the operation is journalled: undo writes the document
    // back only into that very folder. Absent in older records.
    std::optional<std::string> sourceFolderIdentity;
    // The document's stamp (support::fileStampText) when the operation is
    // journalled; absent in older records. Never proof of bytes: a stamp
    // tells neither whether the file's bytes reached the disk nor, where
    // times are kept in whole seconds, a copy made with its times from the
    // file the user deleted, so undo syncs whatever stands in the
    // document's place. It tells only which file the document was and
    // when it was last written: a file in its place cut short counts as
    // the document a power cut cut short only where it is that file,
    // written by nobody since.
    std::optional<std::string> sourceFileStamp;
    // The generation of the document's inode (support::inodeGeneration)
    // beside that stamp, where its file system keeps one; absent in older
    // records. A new file that got the document's inode number after it
    // was deleted has another generation, whatever its times say.
    std::optional<std::int64_t> sourceFileGeneration;

    FilingOperation() = default;
    // Stores the source standardized.
    FilingOperation(support::UUID id, const support::FileURL& sourceURL,
                    std::string sourceFingerprint, std::optional<std::int64_t> expectedStepCount,
                    FilingOperationState state, std::optional<std::string> failure);

    friend bool operator==(const FilingOperation&, const FilingOperation&) = default;
};

struct FilingStep {
    support::UUID id;  // also names the step's sibling files
    support::UUID operationID;
    std::int64_t ordinal = 0;
    FilingStepKind kind = FilingStepKind::copy;
    support::FileURL sourceURL;
    support::FileURL destinationURL;
    std::string expectedFingerprint;  // what the input must have and the output keep
    FilingStepState state = FilingStepState::pending;
    std::optional<std::string> failure;
    // Evidence of the prepared file: the staged sibling of a copy, or the
    // source about to be moved (a move records no URL).
    std::optional<support::FileURL> preparedURL;
    std::optional<std::string> preparedFingerprint;
    std::optional<std::string> preparedFileIdentity;
    std::optional<std::string> observedFingerprint;
    // Evidence of undo: the published copy moved aside before removal.
    std::optional<support::FileURL> undoQuarantineURL;
    std::optional<std::string> undoQuarantineFingerprint;
    std::optional<std::string> undoQuarantineFileIdentity;
    std::optional<support::UUID> ownershipToken;
    std::optional<std::string> publishedFileIdentity;
    // The folder filed into, as support::folderIdentityText gives it when
    // the step is prepared: a missing output counts as removed by the user
    // only in a folder on that file system. Absent in older records.
    std::optional<std::string> destinationFolderIdentity;

    FilingStep() = default;
    // Stores every URL standardized.
    FilingStep(support::UUID id, support::UUID operationID, std::int64_t ordinal,
               FilingStepKind kind, const support::FileURL& sourceURL,
               const support::FileURL& destinationURL, std::string expectedFingerprint,
               FilingStepState state, std::optional<std::string> failure = std::nullopt,
               const std::optional<support::FileURL>& preparedURL = std::nullopt,
               std::optional<std::string> preparedFingerprint = std::nullopt,
               std::optional<std::string> preparedFileIdentity = std::nullopt,
               std::optional<std::string> observedFingerprint = std::nullopt,
               const std::optional<support::FileURL>& undoQuarantineURL = std::nullopt,
               std::optional<std::string> undoQuarantineFingerprint = std::nullopt,
               std::optional<std::string> undoQuarantineFileIdentity = std::nullopt,
               std::optional<support::UUID> ownershipToken = std::nullopt,
               std::optional<std::string> publishedFileIdentity = std::nullopt);

    friend bool operator==(const FilingStep&, const FilingStep&) = default;
};

}  // namespace document_filing
