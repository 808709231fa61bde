#pragma once
// Where the engine records every state change of an operation and its
// steps. Implementations are shared objects; the document library keeps the
// records in its database.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "document_filing/filing_records.hpp"
#include "support/uuid.hpp"

namespace document_filing {

class FilingJournal {
public:
    virtual ~FilingJournal() = default;

    // Runs the body while holding the journal's exclusive access, across
    // threads and processes. The body may call every other operation of the
    // journal. Fails with the body's error or an error of taking the access.
    virtual void withExclusiveAccess(const std::function<void()>& body) = 0;

    virtual void append(const FilingOperation& operation) = 0;
    // Replaces the recorded operation of the same id.
    virtual void update(const FilingOperation& operation) = 0;
    virtual std::optional<FilingOperation> operation(const support::UUID& id) = 0;
    virtual void append(const FilingStep& step) = 0;
    // Replaces the recorded step of the same id.
    virtual void update(const FilingStep& step) = 0;
    // Every recorded step of the operation, in no particular order.
    virtual std::vector<FilingStep> steps(const support::UUID& operationID) = 0;
};

// withExclusiveAccess for a body that returns a value.
template <typename Body>
auto withExclusiveAccessReturning(FilingJournal& journal, Body&& body)
    -> std::invoke_result_t<Body&> {
    std::optional<std::invoke_result_t<Body&>> result;
    journal.withExclusiveAccess([&] { result.emplace(body()); });
    return std::move(*result);
}

}  // namespace document_filing
