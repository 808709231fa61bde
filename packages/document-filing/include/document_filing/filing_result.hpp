#pragma once
// The outcome of every entry point of the engine; the engine never throws
// to its caller.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "document_filing/filing_states.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_filing {

struct FilingResult {
    support::UUID operationID;
    FilingOperationState state = FilingOperationState::failed;
    std::optional<std::string> failure;
    // The plan's compressed working copy when it is still there after
    // execute: the engine could not prove it to be a file of its own, or
    // could not delete it.
    std::optional<support::FileURL> keptWorkingCopy{};
    // The error behind a result that is neither completed nor undone, where
    // this call met one (absent for a settled operation answered as
    // stored), so that a caller can say what holds the operation in its own
    // words. Not part of equality.
    std::exception_ptr cause{};
    // Of an undo that ended the operation: the outputs it looked for and
    // did not find (a copy or moved document the user removed, or moved
    // away with its folder), and whether the document's own bytes stand in
    // its place. Not part of equality.
    std::vector<support::FileURL> outputsNotFound{};
    bool documentInPlace = false;
    // Of an undo that reversed every step on disk but could not record it
    // (the last step or the operation as undone): the result is failed or
    // blocked, with the journal's error as cause, and the two fields above
    // say what it found. The next undo records it, and so does reconcile
    // where the journal still holds the undo as under way. Not part of
    // equality.
    bool undoneOnDisk = false;
    // Of an undo that refused: the filed files it had removed before it
    // came to what holds it, and where it wrote the bytes of a filed file
    // whose removal it could not let stand (the document's place changed
    // in that moment). Empty where it touched none. Not part of equality.
    std::vector<support::FileURL> outputsRemoved{};
    std::optional<support::FileURL> filedBytesKeptAt{};
    // Of an undo that refused: the hidden names under which filed files
    // it moved aside still lie (a removal cut short, its folder's sync
    // failed), and whether any other filed file still stands at its name.
    std::vector<support::FileURL> outputsHiddenAt{};
    bool outputsLeftUntouched = false;
    // Of an undo that refused: the document's place, where the filing
    // moved the document away and its bytes stand there again (put back
    // by this undo, an earlier one, or the user). Not part of equality.
    std::optional<support::FileURL> documentBackAt{};
    // Of an undo that stopped (refused, or failed before it reversed a
    // step, for the library's failure as for any other): where the
    // document lies that the filing moved away (its finishing pass
    // included), the move's destination while the very file it moved
    // stands there. Not part of equality.
    std::optional<support::FileURL> movedDocumentAt{};

    friend bool operator==(const FilingResult& a, const FilingResult& b) {
        return a.operationID == b.operationID && a.state == b.state && a.failure == b.failure &&
               a.keptWorkingCopy == b.keptWorkingCopy;
    }
};

}  // namespace document_filing
