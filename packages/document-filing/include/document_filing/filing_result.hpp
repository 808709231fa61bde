#pragma once
// The outcome of every entry point of the engine; the engine never throws
// to its caller.
#include <optional>
#include <string>

#include "document_filing/filing_states.hpp"
#include "support/uuid.hpp"

namespace document_filing {

struct FilingResult {
    support::UUID operationID;
    FilingOperationState state = FilingOperationState::failed;
    std::optional<std::string> failure;

    friend bool operator==(const FilingResult&, const FilingResult&) = default;
};

}  // namespace document_filing
