#pragma once
// The filing engine's journal kept in the library: engine operations and
// steps become the library's stored records and back, by raw value. Its
// exclusive access is the library's journal lock, shared with renaming.
#include <optional>
#include <vector>

#include "document_filing/filing_journal.hpp"
#include "document_library/document_library_store.hpp"

namespace document_library {

class DocumentLibraryFilingJournal final : public document_filing::FilingJournal {
public:
    // The store must outlive the journal.
    explicit DocumentLibraryFilingJournal(DocumentLibraryStore& store) : store_(store) {}

    void withExclusiveAccess(const std::function<void()>& body) override;

    // Stored with kind "document-filing", retainSource true and both dates
    // the current time.
    void append(const document_filing::FilingOperation& operation) override;
    // Changes only state, expected step count, failure and updatedAt; Cocoa
    // fileNoSuchFile (4) for an operation that is not stored.
    void update(const document_filing::FilingOperation& operation) override;
    std::optional<document_filing::FilingOperation> operation(const support::UUID& id) override;
    // URLs stored standardized; journalling a move step clears the
    // operation's retainSource afterwards (not in the same transaction).
    void append(const document_filing::FilingStep& step) override;
    // Looks the step up among its own operation's steps only; the prepared
    // and quarantine URLs are stored as passed.
    void update(const document_filing::FilingStep& step) override;
    // In ordinal order.
    std::vector<document_filing::FilingStep> steps(const support::UUID& operationID) override;

private:
    DocumentLibraryStore& store_;
};

}  // namespace document_library
