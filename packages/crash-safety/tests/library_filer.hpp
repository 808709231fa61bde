#pragma once
// Files, undoes and reconciles on the real library in a folder of its own,
// each call as a fresh start of the application would: what undo compares
// comes from the library's record, not from a filer that still holds the
// filing.
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
        document_library::DocumentLibraryStore store(url());
        return filer(store).execute(plan);
    }
    document_filing::FilingResult undo(const support::UUID& id) const {
        document_library::DocumentLibraryStore store(url());
        return filer(store).undo(id);
    }
    document_filing::FilingResult reconcile(const support::UUID& id) const {
        document_library::DocumentLibraryStore store(url());
        return filer(store).reconcile(id);
    }
    // Files the plan and stops, as a kill would, once its first step has
    // staged its copy.
    void executeStoppedOnceStaged(const document_filing::FilingPlan& plan) const {
        document_library::DocumentLibraryStore store(url());
        document_filing::DocumentFiler stopping = filer(store);
        stopping.crashInjector = [](const document_filing::FilingCrashPoint& point) {
            if (point.kind == document_filing::FilingCrashPoint::Kind::afterPrepared)
                throw std::runtime_error("killed");
        };
        stopping.execute(plan);
    }
    // The steps as the library holds them, by ordinal.
    std::vector<document_filing::FilingStep> steps(const support::UUID& id) const {
        document_library::DocumentLibraryStore store(url());
        std::vector<document_filing::FilingStep> all = document_library::DocumentLibraryFilingJournal(store).steps(id);
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.ordinal < b.ordinal; });
        return all;
    }
    document_filing::FilingOperationState stored(const support::UUID& id) const {
        document_library::DocumentLibraryStore store(url());
        return document_library::DocumentLibraryFilingJournal(store).operation(id)->state;
    }
    // Makes the filing's record look as one made before the folder a
    // document is filed from was kept. The journal writes back only an
    // operation's state and failure, so the library's own record is
    // changed; answers whether the engine now reads it without that folder.
    bool forgetSourceFolder(const support::UUID& id) const {
        return forget(id, &document_library::FilingOperation::sourceFolderIdentity,
                      &document_filing::FilingOperation::sourceFolderIdentity);
    }
    // The same for the document's stamp, journalled only since a later
    // version.
    bool forgetSourceFileStamp(const support::UUID& id) const {
        return forget(id, &document_library::FilingOperation::sourceFileStamp,
                      &document_filing::FilingOperation::sourceFileStamp);
    }

private:
    support::FileURL url() const { return support::FileURL::fromPath(path_); }
    using Kept = std::optional<std::string>;
    bool forget(const support::UUID& id, Kept document_library::FilingOperation::*stored,
                Kept document_filing::FilingOperation::*read) const {
        document_library::DocumentLibraryStore store(url());
        std::optional<document_library::FilingOperation> record = store.filingOperation(id);
        if (!record) return false;
        ((*record).*stored).reset();
        store.saveFilingOperation(*record);
        const std::optional<document_filing::FilingOperation> operation =
            document_library::DocumentLibraryFilingJournal(store).operation(id);
        return operation && !((*operation).*read);
    }
    static document_filing::DocumentFiler filer(document_library::DocumentLibraryStore& store) {
        return document_filing::DocumentFiler(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    }

    std::string path_;
};

}  // namespace crash_safety
