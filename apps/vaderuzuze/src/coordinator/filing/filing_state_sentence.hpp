#pragma once
// The German sentence for each state of a filing operation: an item's
// reason while its operation is not settled, and the status line of the
// recovery actions. The engine's state and the stored state have the same
// eight names and the same sentences.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_filing/filing_states.hpp"
#include "document_library/filing_operation.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

// The reason an item carries from the moment its filing is recorded until
// the outcome is saved.
inline constexpr std::string_view kFilingInProgressReason = "Ablage wird ausgef\u00FChrt";

// The engine's state of a stored one, by name, so that the two
// enumerations cannot drift apart unnoticed; none for a name the engine
// does not know.
std::optional<document_filing::FilingOperationState> engineState(document_library::FilingOperationState state);

std::string filingStateSentence(document_filing::FilingOperationState state);
// A stored state the engine does not know reads as failed, whose sentence
// sends the user to the history.
std::string filingStateSentence(document_library::FilingOperationState state);
// The same with the failure the journal stores beside it: where that is
// the library's (a stopped filing or undo whose records the library
// refused), the stopped state's words name the library's failure and what
// to do before the state's own way out, never source and target.
std::string filingStateSentence(document_library::FilingOperationState state,
                                const std::optional<std::string>& storedFailure);

// Whether a reason is one the coordinator gives an item while its filing
// is not completed: the intent's, the sentence of a state other than
// completed, or what stopped the filing. On an item whose operation
// completed it is out of date.
bool namesUnfinishedFiling(std::string_view reason);

// "Abgelegt" or "Automatisch abgelegt", ": " and the targets' paths joined
// by " \u00B7 ": the reason of an item whose filing completed.
std::string filedReason(bool automatic, const std::vector<support::FileURL>& targets);

}  // namespace vaderuzuze
