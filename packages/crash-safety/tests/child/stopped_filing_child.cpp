// The process that files a document into several folders on the real
// library, for the tests whose later step is stopped.
//
//   stopped_filing_child ROOT LAYOUT INTERFERENCE
//     Files the document below ROOT as LAYOUT says (stopped_filing_layout.hpp)
//     and prints "state S" with the result's state. INTERFERENCE is how the
//     child itself stops the layout's stopped step, if at all (a kill of
//     its own included); the parent may also have made a folder full or
//     read-only, or kill the child. With INTERFERENCE "undo" it files
//     nothing and undoes the one operation the library holds.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "stopped_filing_layout.hpp"
#include "support/error.hpp"

using namespace crash_safety;
using document_filing::DocumentFiler;
using document_filing::FilingCrashPoint;
using document_filing::FilingJournal;
using document_filing::FilingOperation;
using document_filing::FilingPlan;
using document_filing::FilingStep;
using document_filing::FilingStepState;
using support::FileURL;

namespace {

// Refuses the first record of a failed step, as a journal on a disk that
// just filled up would; everything else passes through.
class RefusingTheFailureRecord : public FilingJournal {
public:
    explicit RefusingTheFailureRecord(std::shared_ptr<FilingJournal> inner) : inner_(std::move(inner)) {}

    void withExclusiveAccess(const std::function<void()>& body) override { inner_->withExclusiveAccess(body); }
    void append(const FilingOperation& operation) override { inner_->append(operation); }
    void update(const FilingOperation& operation) override { inner_->update(operation); }
    std::optional<FilingOperation> operation(const support::UUID& id) override { return inner_->operation(id); }
    void append(const FilingStep& step) override { inner_->append(step); }
    void update(const FilingStep& step) override {
        if (step.state == FilingStepState::failed && !refused_) {
            refused_ = true;
            throw support::posixError(ENOSPC);
        }
        inner_->update(step);
    }
    std::vector<FilingStep> steps(const support::UUID& operationID) override { return inner_->steps(operationID); }

private:
    std::shared_ptr<FilingJournal> inner_;
    bool refused_ = false;
};

FilingPlan planFor(const StoppedLayout& layout, const StoppedPaths& paths) {
    std::vector<FileURL> copies;
    std::optional<FileURL> move;
    for (int index = 0; index < layout.folders; ++index) {
        const FileURL destination = FileURL::fromPath(paths.destination(index));
        if (layout.move && index + 1 == layout.folders)
            move = destination;
        else
            copies.push_back(destination);
    }
    std::optional<document_filing::FilingPreparedCompression> compression;
    if (layout.compress) {
        const FileURL artifact = FileURL::fromPath(paths.compressed());
        std::ifstream in(paths.compressed(), std::ios::binary | std::ios::ate);
        compression.emplace(artifact, document_filing::DocumentHash::hash(artifact),
                            static_cast<std::int64_t>(in.tellg()));
    }
    return FilingPlan(support::UUID::random(), FileURL::fromPath(paths.document()), copies, move,
                      std::move(compression));
}

}  // namespace

int main(int argc, char** argv) {
    const StoppedLayout* layout = argc == 4 ? stoppedLayoutNamed(argv[2]) : nullptr;
    const std::string_view interference = argc == 4 ? argv[3] : "";
    if (!layout || (interference != kNoInterference && interference != kForeignName &&
                    interference != kForeignNameAndJournalFailure && interference != kKillAfterPrepared &&
                    interference != kUndoOnly)) {
        std::fputs("usage: stopped_filing_child ROOT LAYOUT "
                   "none|foreign-name|foreign-name-journal-fails|kill-after-prepared|undo\n",
                   stderr);
        return 2;
    }
    try {
        const StoppedPaths paths{argv[1]};
        document_library::DocumentLibraryStore store(FileURL::fromPath(paths.library()));
        std::shared_ptr<FilingJournal> journal = std::make_shared<document_library::DocumentLibraryFilingJournal>(store);
        if (interference == kForeignNameAndJournalFailure)
            journal = std::make_shared<RefusingTheFailureRecord>(std::move(journal));
        DocumentFiler filer(journal);
        if (interference == kUndoOnly) {
            const auto result = filer.undo(store.filingOperations().at(0).id);
            std::printf("state %s\n", std::string(document_filing::rawValue(result.state)).c_str());
            return 0;
        }
        int prepared = 0;
        filer.crashInjector = [&](const FilingCrashPoint& point) {
            // Between the step's check of its destination and its rename.
            if (interference == kNoInterference || point.kind != FilingCrashPoint::Kind::afterPrepared ||
                prepared++ != layout->stoppedStep)
                return;
            if (interference == kKillAfterPrepared) std::raise(SIGKILL);
            std::ofstream(paths.destination(layout->stoppedStep), std::ios::binary) << kForeignFileContents;
        };
        const auto result = filer.execute(planFor(*layout, paths));
        std::printf("state %s\n", std::string(document_filing::rawValue(result.state)).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stopped_filing_child: %s\n", error.what());
        return 4;
    }
}
