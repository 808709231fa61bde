#include "coordinator/filing/stopped_answer.hpp"

#include "coordinator/filing/filing_failure_message.hpp"

namespace vaderuzuze {

std::optional<std::string> stoppedAnswer(std::string_view prefix,
                                         const std::optional<document_filing::FilingOperationState>& held,
                                         const document_filing::FilingResult& result) {
    using document_filing::FilingOperationState;
    const FilingOperationState state = held.value_or(result.state);
    const bool underWay = state == FilingOperationState::pending || state == FilingOperationState::running ||
                          state == FilingOperationState::undoPending;
    // A library that refuses writes may refuse the read after them too:
    // the read first has to roll back what the failed commit left.
    const bool unread = !held && FilingFailureMessage::libraryDatabaseReason(result.cause).has_value();
    if (!underWay && !unread) return std::nullopt;
    const std::string lead(prefix);
    if (result.cause) return lead + FilingFailureMessage::describe(result.cause);
    if (const std::optional<std::string> failure = FilingFailureMessage::journalFailure(result.failure))
        return lead + *failure;
    // Never that the filing failed: the journal does not say so.
    return lead + FilingFailureMessage::describe(std::exception_ptr());
}

}  // namespace vaderuzuze
