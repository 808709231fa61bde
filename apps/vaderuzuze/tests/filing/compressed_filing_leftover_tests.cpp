// A compressed filing killed while its staged copy was written, met by the
// next starts of the program (vzdev runs the coordinator in child
// processes on a real library): the journal names the compressed working
// copy in the temporary folder as the copy's source, a hidden staged file
// in the first folder holds its first half. The start keeps that working
// folder, so that the discard proves the half-written file the operation's
// own by it and removes it; the start after the discard removes the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_filing/filing_records.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "coordinator/filing/filing_working_folder.hpp"
#include "scan_pass_fixture.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingStepKind;
using document_filing::FilingStepState;
using support::FileURL;
using support::UUID;
using support::testing::ChildOutcome;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";

ChildOutcome vzdev(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VZDEV_PATH);
    return support::testing::runChild(arguments);
}

class CompressedFilingLeftoverTest : public ::testing::Test {
protected:
    CompressedFilingLeftoverTest()
        : data(folder / "Daten"), inbox(folder / "Eingang"), folderA(folder / "A"), folderB(folder / "B"),
          temporary(folder / "tmp") {
        for (const auto& made : {inbox, folderA, folderB, temporary}) fs::create_directories(made);
        ::setenv("TMPDIR", temporary.c_str(), 1);
    }
    ~CompressedFilingLeftoverTest() override { ::unsetenv("TMPDIR"); }

    std::string store() const { return data + "/library.sqlite"; }
    std::vector<std::string> workingFolders() const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(temporary)) left.push_back(entry.path().string());
        return left;
    }

    support::testing::TemporaryFolder folder;
    std::string data, inbox, folderA, folderB, temporary;
};

TEST_F(CompressedFilingLeftoverTest, TheWorkingCopyOutlivesTheStartUntilTheDiscardProvedTheStagedHalf) {
    ASSERT_TRUE(vzdev({"scan", "--data", data, "--inbox", inbox, "--allow-mutations"}).exitedCleanly());
    const std::string source = inbox + "/scan 0042.pdf";
    support::testing::writeFile(source, testing::invoicePDF());
    testing::setModificationTime(source, support::Date::now().addingSeconds(-60));
    const ChildOutcome scanned = vzdev({"scan", "--data", data, "--inbox", inbox, "--until-settled"});
    ASSERT_TRUE(scanned.exitedCleanly()) << scanned.output;
    const std::string sourceDigest = support::testing::sha256sumOf(source);

    // What the killed filing left: its working folder with the compressed
    // copy, the journal up to the copy's intent, the item naming the
    // operation, and the first half of the staged copy.
    const std::string working = temporary + "/" + FilingWorkingFolder::kNamePrefix + UUID::random().text();
    fs::create_directory(working);
    fs::permissions(working, fs::perms::owner_all, fs::perm_options::replace);
    const std::string compressed = working + "/scan 0042_compressed.pdf";
    const std::string compressedBytes = testing::invoicePDF("R0012345") + std::string(64 * 1024, '%');
    support::testing::writeFile(compressed, compressedBytes);
    UUID operationID = UUID::random();
    FileURL staged;
    {
        document_library::DocumentLibraryStore library(FileURL::fromPath(store()));
        document_library::DocumentLibraryFilingJournal journal(library);
        const std::string compressedDigest = document_filing::DocumentHash::hash(FileURL::fromPath(compressed));
        document_filing::FilingOperation operation(operationID, FileURL::fromPath(source), sourceDigest, 2,
                                                   FilingOperationState::pending, std::nullopt);
        journal.append(operation);
        const document_filing::FilingStep copy(UUID::random(), operationID, 0, FilingStepKind::copy,
                                               FileURL::fromPath(compressed), FileURL::fromPath(folderA + "/" + kName),
                                               compressedDigest, FilingStepState::intentRecorded, std::nullopt);
        journal.append(copy);
        journal.append(document_filing::FilingStep(UUID::random(), operationID, 1, FilingStepKind::move,
                                                   FileURL::fromPath(source), FileURL::fromPath(folderB + "/" + kName),
                                                   sourceDigest, FilingStepState::intentRecorded, std::nullopt));
        operation.state = FilingOperationState::running;
        journal.update(operation);
        staged = document_filing::stagedCopyURL(copy);
        auto items = library.items();
        ASSERT_EQ(items.size(), 1u);
        items[0].operationID = operationID;
        items[0].state = document_library::LibraryItemState::waiting;
        items[0].reason = "Ablage wird ausgef\u00FChrt";
        library.saveItem(items[0]);
    }
    support::testing::writeFile(staged.path(), compressedBytes.substr(0, compressedBytes.size() / 2));

    // The next start (a watching run starts the coordinator as the program
    // does): its sweep spares the folder the open operation copies from;
    // its reload stops at the half-written file.
    const ChildOutcome restarted = vzdev({"scan", "--data", data, "--inbox", inbox, "--watch", "1"});
    ASSERT_TRUE(restarted.exitedCleanly()) << restarted.output;
    EXPECT_TRUE(fs::exists(compressed));
    ASSERT_TRUE(fs::exists(staged.path()));

    const ChildOutcome discarded = vzdev({"history", "--data", data, "--discard", operationID.text()});
    ASSERT_TRUE(discarded.exitedCleanly()) << discarded.output;
    EXPECT_EQ(support::decodeJson(discarded.output).at("status"),
              "Vorgang verworfen. Die PDF kann erneut gepr\u00FCft werden; Dateien unver\u00E4ndert.")
        << discarded.output;
    EXPECT_FALSE(fs::exists(staged.path()));
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_TRUE(fs::is_empty(folderB));
    EXPECT_EQ(support::testing::sha256sumOf(source), sourceDigest);

    // The start after it: the operation is settled, the folder goes, and
    // the item is back in review.
    const ChildOutcome after = vzdev({"scan", "--data", data, "--inbox", inbox, "--watch", "1"});
    ASSERT_TRUE(after.exitedCleanly()) << after.output;
    EXPECT_TRUE(workingFolders().empty());
    const auto items = support::decodeJson(after.output).at("items");
    ASSERT_EQ(items.size(), 1u) << after.output;
    EXPECT_EQ(items.at(0).at("state"), "review") << after.output;
}

}  // namespace
}  // namespace vaderuzuze
