#pragma once
// What the application does with the library when it starts again, for the
// tests that stop a filing in a child process and recover in the parent.
#include <memory>
#include <ostream>
#include <vector>

#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"

namespace document_filing {
// A state in a failed expectation by its stored name.
inline void PrintTo(FilingOperationState state, std::ostream* out) { *out << rawValue(state); }
}  // namespace document_filing

namespace crash_safety {

struct Journalled {
    document_filing::FilingOperation operation;
    std::vector<document_filing::FilingStep> steps;
    friend bool operator==(const Journalled&, const Journalled&) = default;
};

// Every filing operation the library holds, as the engine reads it.
inline std::vector<Journalled> journalled(document_library::DocumentLibraryStore& store) {
    document_library::DocumentLibraryFilingJournal journal(store);
    std::vector<Journalled> all;
    for (const auto& stored : store.filingOperations())
        all.push_back({*journal.operation(stored.id), journal.steps(stored.id)});
    return all;
}

inline bool isSettled(document_filing::FilingOperationState state) {
    using document_filing::FilingOperationState;
    return state == FilingOperationState::completed || state == FilingOperationState::undone ||
           state == FilingOperationState::blocked;
}

// The reload's recovery: the rename journal's reconcile, then reconcile of
// every filing operation that is not settled.
inline void recover(document_library::DocumentLibraryStore& store) {
    store.journal().reconcile();
    document_filing::DocumentFiler filer(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    for (const auto& entry : journalled(store))
        if (!isSettled(entry.operation.state)) filer.reconcile(entry.operation.id);
}

}  // namespace crash_safety
