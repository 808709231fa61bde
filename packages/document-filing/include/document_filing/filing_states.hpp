#pragma once
// States and kinds of the journal records. Each is stored by its raw text,
// which equals the case name; reading is exact and case-sensitive.
#include <optional>
#include <string_view>

namespace document_filing {

enum class FilingOperationState {
    pending,      // journalled while its steps are being recorded
    running,      // forward pass under way
    partial,      // stopped by a failure after a step had completed
    completed,
    undoPending,
    undone,       // every step reversed, or the operation discarded
    failed,       // stopped by a failure before any step had completed
    blocked,      // evidence rules out continuing automatically
};

enum class FilingStepState {
    pending,
    intentRecorded,  // journalled; nothing done on disk yet
    prepared,        // prepared and verified, not yet published
    completed,       // published at the destination and verified
    failed,
    undoPending,
    undone,
    blocked,
};

enum class FilingStepKind { copy, move };

std::string_view rawValue(FilingOperationState state);
std::string_view rawValue(FilingStepState state);
std::string_view rawValue(FilingStepKind kind);

std::optional<FilingOperationState> filingOperationStateFromRawValue(std::string_view raw);
std::optional<FilingStepState> filingStepStateFromRawValue(std::string_view raw);
std::optional<FilingStepKind> filingStepKindFromRawValue(std::string_view raw);

}  // namespace document_filing
