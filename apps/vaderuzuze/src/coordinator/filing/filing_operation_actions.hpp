#pragma once
// Which of the three actions on a filing operation can still apply, by its
// state and by whether a step put a file in place. Undo ends every
// operation that is not undone (a completed one by reversing it, an
// unfinished one by finishing or reversing what it did); reconcile only
// moves an unfinished one forward; discard only closes a failed or blocked
// one that put nothing in place (and refuses even then when a leftover is
// not provably its own). So undo is the action the screens offer first
// for an unsettled operation; they enable exactly these, and the status
// lines name only actions from here.
#include <string_view>
#include <vector>

#include "document_library/filing_operation.hpp"

namespace vaderuzuze {

struct FilingOperationActions {
    bool reconcile = false;
    bool undo = false;
    bool discard = false;
    // The operation is not settled and undo ends it: the screens offer it
    // first. A completed filing is settled; its undo is only offered.
    bool undoFirst = false;
};

// `state` is the stored state's case name ("failed", ...), compared
// exactly; any other text offers nothing. `published` says whether a step
// of the operation put a file in place (completed, undo pending, or a
// published identity recorded).
FilingOperationActions filingOperationActions(std::string_view state, bool published);
// Whether a step put a file in place: it is completed or its undo is under
// way, or the journal records the identity of the file it published (a
// step blocked since keeps it).
bool filingStepPutAFileInPlace(std::string_view stepState, bool publishedIdentityRecorded);
// The same for a stored operation and its steps.
FilingOperationActions filingOperationActions(const document_library::FilingOperation& operation,
                                              const std::vector<document_library::FilingOperationStep>& steps);

}  // namespace vaderuzuze
