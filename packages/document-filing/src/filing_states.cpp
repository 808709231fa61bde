/*
 * Converts states and kinds to text and back by handing the shared tables to the generic lookups
 * in support.
 */
#include "document_filing/filing_states.hpp"

#include "filing_state_tables.hpp"

namespace document_filing {

// The argument's type picks the overload and with it the table.
std::string_view rawValue(FilingOperationState state) {
    return support::rawValue(state, kOperationStateCases);
}
std::string_view rawValue(FilingStepState state) { return support::rawValue(state, kStepStateCases); }
std::string_view rawValue(FilingStepKind kind) { return support::rawValue(kind, kStepKindCases); }

// Parsing cannot overload on its result, hence a separate name for each enumeration.
std::optional<FilingOperationState> filingOperationStateFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kOperationStateCases);
}
std::optional<FilingStepState> filingStepStateFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kStepStateCases);
}
std::optional<FilingStepKind> filingStepKindFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kStepKindCases);
}

}  // namespace document_filing
