#pragma once
// What holds a filing operation, in the user's words: the error behind an
// undo, discard or reconcile that did not end the operation, turned into
// one fixed German sentence that names the file or folder concerned and,
// where there is one, the way out. Never a sentence that sends the user
// back to the action that just failed.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_operation_actions.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

// What an undo that refused had already done to the filed files: the ones
// it removed, and where it wrote the bytes of one whose removal it could
// not let stand, and whether the moved document is back in its place. A
// sentence calls the filed files untouched only where none of that holds.
struct FiledFilesTouched {
    std::vector<support::FileURL> removed;
    std::optional<support::FileURL> bytesKeptAt;
    // Filed files left under the hidden name undo moved them to, where
    // their removal was cut short.
    std::vector<support::FileURL> hiddenAt{};
    // Whether other filed files still stand untouched at their names.
    bool othersLeft = true;
    // The document's place, where the filing moved the document away and
    // it stands there again.
    std::optional<support::FileURL> documentBackAt{};
    // Where the PDF lies that the filing moved away, where it is not back
    // in its place.
    std::optional<support::FileURL> movedDocumentAt{};
};

// The action that was refused: its sentences speak of it, not of another.
enum class RefusedAction { undo, discard, reconcile };

struct FilingRefusalMessage {
    FilingRefusalMessage() = delete;

    // The sentence for the engine's error (a filing error with its path, a
    // system error by its number); the general filing sentence for any
    // other error. Where the filing moved the PDF away and it is not back,
    // it says where the PDF lies, whatever the error. None where the
    // action's own line says it: an operation that filed something, or one
    // that is not stored at all. A way out is named only when it is among
    // `next`, what can still apply to the operation as the engine left it.
    static std::optional<std::string> describe(const std::exception_ptr& cause, const FilingOperationActions& next,
                                               const FiledFilesTouched& touched = {},
                                               RefusedAction action = RefusedAction::undo);
};

}  // namespace vaderuzuze
