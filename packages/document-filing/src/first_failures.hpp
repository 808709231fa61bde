#pragma once
// What stopped a filing, kept across a later forward pass. Reconcile and
// undo finish an unsettled operation first, and that pass records a reason
// of its own for a step it cannot go on with (a failed copy whose staged
// file was cleaned up cannot be resumed, say); the history names the
// first cause instead.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document_filing/filing_journal.hpp"
#include "document_filing/filing_records.hpp"
#include "support/uuid.hpp"

namespace document_filing {

class FirstFailures {
public:
    // The reasons the operation and its steps record before the pass.
    FirstFailures(const FilingOperation& operation, const std::vector<FilingStep>& steps);

    // Gives each step the pass blocked its first reason back.
    void restoreSteps(FilingJournal& journal, const support::UUID& operationID) const;
    // Gives the operation its first reason back once the pass blocked it;
    // answers the reason the journal then holds for it.
    std::optional<std::string> restoreOperation(FilingJournal& journal, const support::UUID& operationID) const;

private:
    std::optional<std::string> operation_;
    std::map<support::UUID, std::string> steps_;
};

}  // namespace document_filing
