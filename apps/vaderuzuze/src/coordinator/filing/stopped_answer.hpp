#pragma once
// The answer of an action on a filing operation that a failed write of the
// library stopped before the engine recorded its outcome: the journal
// still holds the operation under way (pending, running, or its undo
// pending), or, the engine having met the library's failure, could not be
// read or holds no record of it. Nothing runs any more, so the answer is
// never the sentence of a state under way, nor the engine's word that the
// filing failed, but what stopped it, behind the action's own prefix.
#include <optional>
#include <string>
#include <string_view>

#include "document_filing/filing_result.hpp"
#include "document_filing/filing_states.hpp"

namespace vaderuzuze {

// `held`: the operation's state as the journal holds it once the engine
// returned, none where it could not be read or holds no such operation
// (the engine's answer stands for it then). None where the action was not
// stopped so: the answer is then the state's.
std::optional<std::string> stoppedAnswer(std::string_view prefix,
                                         const std::optional<document_filing::FilingOperationState>& held,
                                         const document_filing::FilingResult& result);

}  // namespace vaderuzuze
