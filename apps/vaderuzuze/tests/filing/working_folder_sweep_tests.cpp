// The sweep of the working folders that killed filings left in the
// temporary folder, on a real library: the folder an open operation's
// copies come from (its compressed working copy, the proof that a
// half-written copy is the operation's own) stays until the operation is
// settled; every other leftover goes, a live filing's folder never.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "coordinator/filing/filing_working_folder.hpp"
#include "coordinator/filing/working_folder_sweep.hpp"
#include "document_filing/filing_records.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "filing_fixture.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;
using support::FileURL;
using support::UUID;
namespace fs = std::filesystem;

class WorkingFolderSweepTest : public testing::FilingTest {
protected:
    // A folder named as a filing's, left by a run that is gone, holding a
    // compressed copy.
    std::string leftover() {
        const std::string folder = temporary + "/" + FilingWorkingFolder::kNamePrefix + UUID::random().text();
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        support::testing::writeFile(folder + "/a_compressed.pdf", testing::invoicePDF("C-1"));
        return folder;
    }

    // An operation whose copy step takes its source from `folder`, as a
    // compressed filing journals it, in `state`.
    document_filing::FilingOperation journalledFrom(const std::string& folder, FilingOperationState state) {
        document_library::DocumentLibraryFilingJournal journal(*library.store);
        document_filing::FilingOperation operation(UUID::random(), FileURL::fromPath(inbox + "/a.pdf"), "00", 1,
                                                   FilingOperationState::pending, std::nullopt);
        journal.append(operation);
        journal.append(document_filing::FilingStep(
            UUID::random(), operation.id, 0, document_filing::FilingStepKind::copy,
            FileURL::fromPath(folder + "/a_compressed.pdf"), FileURL::fromPath(folderA + "/a.pdf"), "00",
            document_filing::FilingStepState::intentRecorded, std::nullopt));
        operation.state = state;
        journal.update(operation);
        return operation;
    }
};

TEST_F(WorkingFolderSweepTest, AnOpenOperationsWorkingFolderStaysUntilItIsSettled) {
    struct Case {
        FilingOperationState state;
        bool kept;
    };
    const Case cases[] = {
        {FilingOperationState::pending, true},   {FilingOperationState::running, true},
        {FilingOperationState::partial, true},   {FilingOperationState::failed, true},
        {FilingOperationState::blocked, true},   {FilingOperationState::undoPending, true},
        {FilingOperationState::completed, false}, {FilingOperationState::undone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(document_filing::rawValue(c.state)));
        const std::string folder = leftover();
        journalledFrom(folder, c.state);
        const std::string stray = leftover();
        removeSettledWorkingFolders(*library.store);
        EXPECT_EQ(fs::exists(folder + "/a_compressed.pdf"), c.kept);
        EXPECT_FALSE(fs::exists(stray));
    }
}

TEST_F(WorkingFolderSweepTest, ASettledOperationLetsALaterSweepRemoveItAndALiveFilingsFolderStays) {
    const std::string folder = leftover();
    auto operation = journalledFrom(folder, FilingOperationState::blocked);
    FilingWorkingFolder live;
    live.create();
    EXPECT_EQ(removeSettledWorkingFolders(*library.store), 0);
    EXPECT_TRUE(fs::exists(folder));

    operation.state = FilingOperationState::undone;
    document_library::DocumentLibraryFilingJournal(*library.store).update(operation);
    EXPECT_EQ(removeSettledWorkingFolders(*library.store), 1);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(live.url().path()));

    // A library that cannot be read keeps everything.
    const std::string unknown = leftover();
    library.sql("DROP TABLE filing_operations");
    EXPECT_EQ(removeSettledWorkingFolders(*library.store), 0);
    EXPECT_TRUE(fs::exists(unknown));
}

}  // namespace
}  // namespace vaderuzuze
