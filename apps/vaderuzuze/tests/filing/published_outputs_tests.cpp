/*
 * Checks how the coordinator decides that a file on disk is still the one a completed filing step
 * published. The steps are read from the library's store as a map keyed by destination path, and
 * the file now at a path has to match both the digest and the file identity recorded for it. The
 * fixture writes operations and steps straight into a temporary library, while the free tests use
 * an empty library or let the real filing engine write the records. Order matters with the
 * fixture: a file has to exist before its step is recorded, and is changed only afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "library_fixture.hpp"
#include "support/file_identity.hpp"
#include "support/sha256.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingOperation;
using document_library::FilingOperationState;
using document_library::FilingOperationStep;
using document_library::FilingStepKind;
using document_library::FilingStepState;
using support::FileURL;
using support::UUID;
using support::testing::readFile;
using support::testing::writeFile;
namespace fs = std::filesystem;

class PublishedOutputTest : public ::testing::Test {
protected:
    PublishedOutputTest() : archive(library.folder / "Archiv") {
        fs::create_directories(archive);
        library.store->saveFilingOperation(FilingOperation(
            operation, "document-filing", FilingOperationState::completed,
            FileURL::fromPath(library.folder / "Eingang/a.pdf"), support::sha256Hex("Quelle"), true,
            2, support::Date::now(), support::Date::now(), std::nullopt));
    }

    // A step of the operation that wrote `path`, published as the file now is.
    void recordStep(const std::string& path, FilingStepState state, bool withObserved = true,
                    bool withIdentity = true) {
        // Digest and identity are both taken from the disk at this moment, so the file has to be
        // written first, and a later change to it leaves the record as it was.
        const std::string digest = support::sha256Hex(readFile(path));
        // With withObserved the true digest goes only into the optional field and the required one
        // gets the hash of "anders", so such a step verifies only if the optional digest takes
        // precedence. Without it the required field holds the true digest and has to serve alone.
        library.store->saveFilingStep(FilingOperationStep(
            UUID::random(), operation, ordinal++, FilingStepKind::copy,
            FileURL::fromPath(library.folder / "Eingang/a.pdf"), FileURL::fromPath(path),
            withObserved ? support::sha256Hex("anders") : digest, state,
            withObserved ? std::optional<std::string>(digest) : std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            withIdentity ? std::optional<std::string>(support::fileIdentityText(*support::lstatPath(path)))
                         : std::nullopt,
            std::nullopt, support::Date::now(), support::Date::now()));
    }

    // Builds the map anew on every call, so steps recorded since the last call count.
    bool verified(const std::string& path) {
        return InboxCoordinator::isVerifiedPublishedOutput(
            FileURL::fromPath(path), InboxCoordinator::completedFilingStepsByDestination(*library.store));
    }

    // Declared before archive, which the constructor derives from library.folder; members are
    // initialised in the order of their declaration.
    testing::TemporaryLibrary library;
    std::string archive;
    // recordStep attaches its steps to whatever id is here at the time, so a test can switch to
    // another operation by assigning a new one.
    UUID operation = UUID::random();
    std::int64_t ordinal = 0;
};

TEST_F(PublishedOutputTest, OnlyTheUnchangedFileACompletedStepPublishedIsVerified) {
    const std::string output = archive + "/2024-03-05 Rechnung.pdf";
    writeFile(output, "%PDF-1.4 Ablage");
    recordStep(output, FilingStepState::completed);
    const std::string expectedOnly = archive + "/erwartet.pdf";
    writeFile(expectedOnly, "%PDF-1.4 erwartet");
    recordStep(expectedOnly, FilingStepState::completed, false);
    const std::string unpublished = archive + "/ohne-identitaet.pdf";
    writeFile(unpublished, "%PDF-1.4 ohne");
    recordStep(unpublished, FilingStepState::completed, true, false);
    const std::string failedStep = archive + "/fehlgeschlagen.pdf";
    writeFile(failedStep, "%PDF-1.4 fehler");
    recordStep(failedStep, FilingStepState::failed);

    auto steps = InboxCoordinator::completedFilingStepsByDestination(*library.store);
    // Three of the four recorded destinations: the failed step is left out when the map is built,
    // while the step without an identity is in it and is turned down only by the check.
    EXPECT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps.count(failedStep), 0u);

    EXPECT_TRUE(verified(output));
    // The folder "unterordner" does not exist, so the file system could not resolve this path; it
    // matches because the dots are removed from the text alone.
    EXPECT_TRUE(verified(archive + "/./unterordner/../2024-03-05 Rechnung.pdf"));
    EXPECT_TRUE(verified(expectedOnly));
    // Matching bytes are not enough when the step recorded no identity.
    EXPECT_FALSE(verified(unpublished));
    EXPECT_FALSE(verified(failedStep));
    EXPECT_FALSE(verified(archive + "/fremd.pdf"));
}

TEST_F(PublishedOutputTest, AChangedReplacedOrLinkedFileIsNoLongerTheProgramsOutput) {
    const std::string output = archive + "/a.pdf";
    const std::string bytes = "%PDF-1.4 Ablage";
    writeFile(output, bytes);
    recordStep(output, FilingStepState::completed);
    ASSERT_TRUE(verified(output));

    // The same bytes under a new inode.
    writeFile(archive + "/kopie", bytes);
    // The copy was written while the first file still existed, so it has an inode of its own. The
    // digest still matches, and only the identity can refuse it.
    fs::rename(archive + "/kopie", output);
    EXPECT_FALSE(verified(output));

    const std::string rewritten = archive + "/b.pdf";
    writeFile(rewritten, bytes);
    recordStep(rewritten, FilingStepState::completed);
    writeFile(rewritten, bytes + " bearbeitet");
    EXPECT_FALSE(verified(rewritten));

    const std::string linked = archive + "/c.pdf";
    writeFile(linked, bytes);
    recordStep(linked, FilingStepState::completed);
    // The recorded file lives on under another name and the link leads to it, bytes and inode
    // unchanged. The refusal therefore depends on looking at the link itself, not at what it
    // points to.
    fs::rename(linked, archive + "/c-echt.pdf");
    fs::create_symlink(archive + "/c-echt.pdf", linked);
    EXPECT_FALSE(verified(linked));
    fs::remove(linked);
    // The step is still in the map but nothing is at the path any more: the answer is false, not
    // an exception.
    EXPECT_FALSE(verified(linked));
}

TEST(PublishedOutputs, AnEmptyLibraryPublishedNothing) {
    testing::TemporaryLibrary library;
    const auto steps = InboxCoordinator::completedFilingStepsByDestination(*library.store);
    EXPECT_TRUE(steps.empty());
    writeFile(library.folder / "a.pdf", "%PDF-1.4");
    EXPECT_FALSE(InboxCoordinator::isVerifiedPublishedOutput(FileURL::fromPath(library.folder / "a.pdf"), steps));
}

TEST_F(PublishedOutputTest, ACopyMadeByHandIsNotTheProgramsOutput) {
    const std::string output = archive + "/a.pdf";
    writeFile(output, "%PDF-1.4 Ablage");
    recordStep(output, FilingStepState::completed);
    // Moved aside, not deleted, so that its inode stays taken and the copy cannot be given the
    // same one.
    fs::rename(output, archive + "/a-echt.pdf");
    fs::copy_file(archive + "/a-echt.pdf", output);
    EXPECT_FALSE(verified(output));
}

// The state of the step decides, not that of its operation.
TEST_F(PublishedOutputTest, ACompletedStepCountsWhateverItsOperationEndedIn) {
    for (const auto state : {FilingOperationState::partial, FilingOperationState::failed,
                             FilingOperationState::blocked, FilingOperationState::undoPending}) {
        const std::string name = std::string(document_library::rawValue(state)) + ".pdf";
        operation = UUID::random();
        library.store->saveFilingOperation(FilingOperation(
            operation, "document-filing", state, FileURL::fromPath(library.folder / "Eingang/a.pdf"),
            support::sha256Hex("Quelle"), true, 2, support::Date::now(), support::Date::now(), std::nullopt));
        writeFile(archive + "/" + name, "%PDF-1.4 " + name);
        recordStep(archive + "/" + name, FilingStepState::completed);
        EXPECT_TRUE(verified(archive + "/" + name)) << name;
    }
}

TEST_F(PublishedOutputTest, TheMapKeepsTheStoredPathText) {
    const std::string output = archive + "/a.pdf";
    writeFile(output, "%PDF-1.4 Ablage");
    recordStep(output, FilingStepState::completed);
    // A row written with the path as an older build stored it.
    library.sql("UPDATE filing_operation_steps SET payload = replace(CAST(payload AS TEXT), '/Archiv/a.pdf', "
                "'/Archiv/./a.pdf')");
    const auto steps = InboxCoordinator::completedFilingStepsByDestination(*library.store);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps.begin()->first, archive + "/./a.pdf");
    // The file is unchanged, so only the lookup fails: the path asked for has no "/./", the stored
    // key has.
    EXPECT_FALSE(InboxCoordinator::isVerifiedPublishedOutput(FileURL::fromPath(output), steps));
}

// A document in "Eingang" filed by the engine as a copy to `target`.
void fileThroughTheEngine(testing::TemporaryLibrary& library, const std::string& target) {
    const std::string source = library.folder / "Eingang/a.pdf";
    fs::create_directories(library.folder / "Eingang");
    fs::create_directories(fs::path(target).parent_path());
    writeFile(source, "%PDF-1.4 Rechnung");
    document_filing::DocumentFiler filer(
        std::make_shared<document_library::DocumentLibraryFilingJournal>(*library.store));
    const document_filing::FilingPlan plan(UUID::random(), FileURL::fromPath(source), {FileURL::fromPath(target)},
                                           std::nullopt);
    // A fatal assertion leaves only this helper, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(filer.execute(plan).state, document_filing::FilingOperationState::completed);
}

// What the filing engine records as the published identity, what the stamp
// says of the file and what the check builds are the same text.
TEST(PublishedOutputs, TheEnginesIdentityTheStampAndTheCheckAgreeOnOneFile) {
    testing::TemporaryLibrary library;
    const std::string target = library.folder / "Archiv/a.pdf";
    ASSERT_NO_FATAL_FAILURE(fileThroughTheEngine(library, target));

    const auto steps = InboxCoordinator::completedFilingStepsByDestination(*library.store);
    ASSERT_EQ(steps.count(target), 1u);
    const auto& published = steps.at(target).front().publishedFileIdentity;
    ASSERT_TRUE(published);
    EXPECT_EQ(*published, support::fileIdentityText(*support::lstatPath(target)));
    const std::string stamp = InboxInventory::current(FileURL::fromPath(target)).stamp;
    // Finds the second colon, so that the stamp is cut after two fields: in "7:42:9" the colons
    // are at 1 and 4, and the first four characters give "7:42".
    const auto second = stamp.find(':', stamp.find(':') + 1);
    EXPECT_EQ(*published, stamp.substr(0, second));
    EXPECT_TRUE(InboxCoordinator::isVerifiedPublishedOutput(FileURL::fromPath(target), steps));
}

// A folder filed into on a stick plugged in again gets another device
// number, its files keep their inodes: the filed file is still the
// program's own output, while another file (another inode) is not. Played
// by the record: the device number stored is not the one the file has now.
TEST(PublishedOutputs, AFiledFileIsKnownByItsFileSystemAndInodeWhateverItsDeviceNumber) {
    testing::TemporaryLibrary library;
    const std::string target = library.folder / "Archiv/a.pdf";
    ASSERT_NO_FATAL_FAILURE(fileThroughTheEngine(library, target));

    auto steps = InboxCoordinator::completedFilingStepsByDestination(*library.store);
    // A reference into the local map: the change below reaches the check through steps, while the
    // store keeps the engine's record.
    auto& published = *steps.at(target).front().publishedFileIdentity;
    const std::size_t colon = published.find(':');
    // Raises only the number before the colon, so "7:42" becomes "8:42" and the inode stays.
    published = std::to_string(std::stoull(published.substr(0, colon)) + 1) + published.substr(colon);
    EXPECT_TRUE(InboxCoordinator::isVerifiedPublishedOutput(FileURL::fromPath(target), steps));

    // The same bytes in another file under the name are not the output.
    fs::copy_file(target, target + ".neu");
    fs::rename(target + ".neu", target);
    EXPECT_FALSE(InboxCoordinator::isVerifiedPublishedOutput(FileURL::fromPath(target), steps));
}

}  // namespace
}  // namespace vaderuzuze
