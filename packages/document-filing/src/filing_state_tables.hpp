/*
 * Constant tables that tie the states and kinds of filing records to their texts, one table for
 * each enumeration. Both directions of the conversion read the same rows, so changing a text
 * changes what is written and what is recognized together, and text stored under the old spelling
 * no longer matches.
 */
#pragma once
// The raw texts of the journal's enumerations, shared by the text
// conversions and the coded form.
#include "document_filing/filing_states.hpp"
#include "support/json.hpp"

namespace document_filing {

using OperationStateCase = support::EnumCase<FilingOperationState>;
// Declared inline, so several source files can include this header and still share one definition.
inline constexpr OperationStateCase kOperationStateCases[] = {
    {FilingOperationState::pending, "pending"},
    {FilingOperationState::running, "running"},
    {FilingOperationState::partial, "partial"},
    {FilingOperationState::completed, "completed"},
    {FilingOperationState::undoPending, "undoPending"},
    {FilingOperationState::undone, "undone"},
    {FilingOperationState::failed, "failed"},
    {FilingOperationState::blocked, "blocked"},
};

using StepStateCase = support::EnumCase<FilingStepState>;
// Texts such as "blocked" and "undone" also stand in the operation table, so a text has a meaning
// only together with its table.
inline constexpr StepStateCase kStepStateCases[] = {
    {FilingStepState::pending, "pending"},
    {FilingStepState::intentRecorded, "intentRecorded"},
    {FilingStepState::prepared, "prepared"},
    {FilingStepState::completed, "completed"},
    {FilingStepState::failed, "failed"},
    {FilingStepState::undoPending, "undoPending"},
    {FilingStepState::undone, "undone"},
    {FilingStepState::blocked, "blocked"},
};

using StepKindCase = support::EnumCase<FilingStepKind>;
inline constexpr StepKindCase kStepKindCases[] = {
    {FilingStepKind::copy, "copy"},
    {FilingStepKind::move, "move"},
};

}  // namespace document_filing
