/*
 * Turns a stored state's name, and whether a step put a file in place, into the flags for
 * reconcile, undo and discard. The overload for a stored operation reduces its steps to that one
 * flag and hands over to the string overload, which holds the rules. A name not compared there,
 * such as "undone", leaves every flag false.
 */
#include "coordinator/filing/filing_operation_actions.hpp"

#include <algorithm>

namespace vaderuzuze {

FilingOperationActions filingOperationActions(std::string_view state, bool published) {
    FilingOperationActions actions;
    const bool unfinished = state == "pending" || state == "running" || state == "partial" || state == "failed";
    const bool stopped = state == "failed" || state == "blocked";
    // A blocked operation is answered as stored by reconcile: nothing
    // would change.
    actions.reconcile = unfinished;
    actions.undo = unfinished || stopped || state == "completed" || state == "undoPending";
    // "failed" with a published file gives reconcile and undo but no discard; "blocked" without
    // one gives undo and discard but no reconcile.
    actions.discard = stopped && !published;
    actions.undoFirst = actions.undo && state != "completed";
    return actions;
}

bool filingStepPutAFileInPlace(std::string_view stepState, bool publishedIdentityRecorded) {
    return publishedIdentityRecorded || stepState == "completed" || stepState == "undoPending";
}

FilingOperationActions filingOperationActions(const document_library::FilingOperation& operation,
                                              const std::vector<document_library::FilingOperationStep>& steps) {
    // An operation without steps counts as unpublished, so a failed one can then be discarded.
    const bool published = std::any_of(steps.begin(), steps.end(), [](const auto& step) {
        return filingStepPutAFileInPlace(document_library::rawValue(step.state),
                                         step.publishedFileIdentity.has_value());
    });
    return filingOperationActions(document_library::rawValue(operation.state), published);
}

}  // namespace vaderuzuze
