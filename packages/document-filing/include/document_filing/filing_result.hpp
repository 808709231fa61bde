#pragma once
// The outcome of every entry point of the engine; the engine never throws
// to its caller.
#include <optional>
#include <string>

#include "document_filing/filing_states.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_filing {

struct FilingResult {
    support::UUID operationID;
    FilingOperationState state = FilingOperationState::failed;
    std::optional<std::string> failure;
    // The plan's compressed working copy when it is still there after
    // execute: the engine could not prove it to be a file of its own, or
    // could not delete it.
    std::optional<support::FileURL> keptWorkingCopy{};

    friend bool operator==(const FilingResult&, const FilingResult&) = default;
};

}  // namespace document_filing
