#pragma once
// Files and undoes on the real library in a folder of its own, each call as
// a fresh start of the application would: what undo compares comes from the
// library's record, not from a filer that still holds the filing.
#include <memory>
#include <string>

#include "document_filing/document_filer.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_filing/filing_result.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace crash_safety {

class LibraryFiler {
public:
    explicit LibraryFiler(const std::string& folder) : path_(folder + "/library.sqlite") {}

    document_filing::FilingResult execute(const document_filing::FilingPlan& plan) const {
        document_library::DocumentLibraryStore store(support::FileURL::fromPath(path_));
        return filer(store).execute(plan);
    }
    document_filing::FilingResult undo(const support::UUID& id) const {
        document_library::DocumentLibraryStore store(support::FileURL::fromPath(path_));
        return filer(store).undo(id);
    }

private:
    static document_filing::DocumentFiler filer(document_library::DocumentLibraryStore& store) {
        return document_filing::DocumentFiler(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    }

    std::string path_;
};

}  // namespace crash_safety
