// Saving a proposal the user edited: a manual proposal, the item in
// review, nothing filed; refusals, changed files and a failing reload.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/operations/operation_sequence.hpp"
#include "event_loop.hpp"
#include "filing_fixture.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::FileURL;
using support::UUID;
namespace fs = std::filesystem;

const std::string kSaved = "Ablagevorschlag gespeichert. Dateien unver\u00E4ndert.";
const std::string kName = "2024-03-05 - Hetzner.pdf";

// Hides the coroutine behind a plain call, so that a test reads the coordinator and the store only
// after a save has run to its end.
class EditedProposalTest : public testing::FilingTest {
protected:
    // Blocks in QCoro::waitFor until the save has finished and passes on its result. Folders keep
    // the order given, which matters because the first one also becomes the item's destination
    // folder.
    bool save(const LibraryItem& item, const std::string& name, const std::vector<std::string>& folders,
              bool retainSource = true, bool compression = false) {
        std::vector<FileURL> destinations;
        for (const auto& folder : folders) destinations.push_back(folderURL(folder));
        auto saving = coordinator.saveFilingProposal(item, name, destinations, retainSource, compression);
        return QCoro::waitFor(saving);
    }
};

TEST_F(EditedProposalTest, AnEditedProposalIsStoredAsAManualOneAndTheItemGoesToReview) {
    LibraryItem item = storeItem("a.pdf");
    // Starts from the opposite of what is saved below: only folder B, source kept, no compression,
    // a profile, both labels and eligible for automation. A field carried over from the old
    // proposal would therefore fail an expectation.
    item.filingProposal =
        LibraryFilingProposal({folderURL(folderB)}, true, false, UUID::random(), "Hetzner", "Firma", true);
    library.store->saveItem(item);
    reload();

    ASSERT_TRUE(save(item, kName, {folderA, folderB}, false, true));
    EXPECT_EQ(coordinator.status(), kSaved);
    const auto saved = stored(item.id);
    EXPECT_EQ(saved->state, LibraryItemState::review);
    EXPECT_EQ(saved->proposedName, kName);
    // Follows the order of the call, not the old proposal: {A, B} gives A, although B was the only
    // destination before.
    EXPECT_EQ(saved->destinationDirectory, folderURL(folderA));
    ASSERT_TRUE(saved->filingProposal);
    const auto& proposal = *saved->filingProposal;
    EXPECT_EQ(proposal.destinations, (std::vector<FileURL>{folderURL(folderA), folderURL(folderB)}));
    EXPECT_FALSE(proposal.retainSource);
    EXPECT_TRUE(proposal.compressionOptIn);
    // An edit by hand cuts the tie to the profile: its id, both labels and the eligibility for
    // automation must all be gone.
    EXPECT_FALSE(proposal.profileID);
    EXPECT_FALSE(proposal.providerLabel);
    EXPECT_FALSE(proposal.contextLabel);
    EXPECT_FALSE(proposal.automationEligible);
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_TRUE(fs::exists(item.sourceURL.path()));
    EXPECT_FALSE(coordinator.busy());
    EXPECT_TRUE(coordinator.pendingDecisions().empty());

    // The next automatic turn leaves the item to the user.
    QCoro::waitFor(coordinator.runAuthorizedRoutine());
    // The item is in review with a proposal that is not eligible for automation, so the routine
    // must not even attempt it.
    EXPECT_TRUE(coordinator.attemptedRoutines().empty());

    // No folder: a proposal without destinations, and no destination folder.
    ASSERT_TRUE(save(*stored(item.id), kName, {}));
    EXPECT_TRUE(stored(item.id)->filingProposal->destinations.empty());
    // The save before had set folder A here, so an empty list has to clear the old value and not
    // just leave it alone.
    EXPECT_FALSE(stored(item.id)->destinationDirectory);
}

TEST_F(EditedProposalTest, ARefusalSavesNothingSaysNothingAndFreesTheSlot) {
    const LibraryItem ready = storeItem("a.pdf");
    struct Case {
        const char* name;
        // Changes only the copy handed to the save, not the stored row; an empty function leaves
        // the copy as it is.
        std::function<void(LibraryItem&)> item;
        std::string fileName;
    };
    // Each row breaks one thing: the first has a valid name, the other two an unchanged item, so
    // the refusal can only come from the named cause.
    const Case cases[] = {
        {"an item that names an operation", [](LibraryItem& item) { item.operationID = UUID::random(); }, kName},
        {"a name with a slash", {}, "a/b.pdf"},
        {"a name that is no PDF", {}, "Rechnung.txt"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LibraryItem item = ready;
        if (row.item) row.item(item);
        // A marker text: if it still stands after the call, the refusal wrote no status.
        access.setStatus("vorher");
        EXPECT_FALSE(save(item, row.fileName, {folderA}));
        EXPECT_EQ(coordinator.status(), "vorher");
        EXPECT_FALSE(coordinator.busy());
        EXPECT_TRUE(coordinator.pendingDecisions().empty());
        EXPECT_FALSE(coordinator.decisionOwner());
    }
    EXPECT_EQ(stored(ready.id)->state, LibraryItemState::ready);
    EXPECT_FALSE(stored(ready.id)->filingProposal);
}

// The decision slot is taken only once no operation runs, so a save asked
// for while one runs waits for it instead of being refused.
TEST_F(EditedProposalTest, ASaveAskedForWhileAnOperationRunsWaitsForIt) {
    const LibraryItem item = storeItem("a.pdf");
    // Held in an optional so that the running operation can be ended in the middle of the test by
    // reset().
    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    auto saving = coordinator.saveFilingProposal(item, kName, {folderURL(folderA)}, true, false);
    // Lets the save run up to the point where it waits. By then it is listed as pending, but
    // nothing is stored.
    testing::drainPostedEvents();
    EXPECT_EQ(coordinator.pendingDecisions().count(item.id), 1u);
    EXPECT_FALSE(stored(item.id)->filingProposal);
    // Must come before waitFor: the save waits for this operation to end, so the test would
    // otherwise block.
    otherOperation.reset();
    EXPECT_TRUE(QCoro::waitFor(saving));
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
}

TEST_F(EditedProposalTest, AChangedOrVanishedFileIsNotSavedAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        std::string message;
    };
    const Case cases[] = {
        {"content changed",
         [](const std::string& path) { support::testing::writeFile(path, testing::invoicePDF("anders")); },
         "Nicht gespeichert: Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade "
         "ge\u00E4ndert. Bitte erneut einlesen und pr\u00FCfen."},
        // Named as gone, not as refused.
        {"file gone", [](const std::string& path) { fs::remove(path); },
         "Nicht gespeichert: Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. Bitte Quelle und "
         "Ziel pr\u00FCfen."},
        {"folder gone", [](const std::string& path) { fs::remove_all(fs::path(path).parent_path()); },
         "Nicht gespeichert: Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. Bitte Quelle und "
         "Ziel pr\u00FCfen."},
    };
    // Gives each row a file of its own (f0.pdf, f1.pdf, f2.pdf), so that no row meets a file an
    // earlier one changed or removed.
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const LibraryItem item = storeItem("f" + std::to_string(index++) + ".pdf");
        // Happens after the item was stored, so its record still describes the file as it was
        // before.
        row.change(item.sourceURL.path());
        EXPECT_FALSE(save(item, kName, {folderA}));
        EXPECT_EQ(coordinator.status(), row.message);
        EXPECT_EQ(coordinator.filingErrors().at(item.id), row.message);
        EXPECT_FALSE(stored(item.id)->filingProposal);
        EXPECT_FALSE(coordinator.busy());
        EXPECT_TRUE(coordinator.pendingDecisions().empty());
    }
}

TEST_F(EditedProposalTest, AFailingReloadAfterTheSaveReturnsFalseWithTheProposalStored) {
    const LibraryItem item = storeItem("a.pdf");
    // The row the trigger damages: '{' is no complete JSON, so its payload cannot be decoded. The
    // trigger's own update carries this item's id, fails the WHEN condition and sets off nothing
    // further.
    const LibraryItem other = storeItem("b.pdf", testing::invoicePDF("B-2"));
    // Saving the item breaks another item's row, so the reload cannot read.
    for (const char* event : {"INSERT", "UPDATE"})
        library.sql(std::string("CREATE TRIGGER break_") + event + " AFTER " + event +
                    " ON library_items WHEN NEW.id = '" + item.id.text() +
                    "' BEGIN UPDATE library_items SET payload = '{' WHERE id = '" + other.id.text() + "'; END;");
    EXPECT_FALSE(save(item, kName, {folderA}));
    // rfind with position 0 tests for a prefix; the next check demands that a reason follows it.
    EXPECT_EQ(coordinator.status().rfind("Nicht gespeichert: ", 0), 0u) << coordinator.status();
    EXPECT_NE(coordinator.status(), "Nicht gespeichert: ");
    EXPECT_EQ(coordinator.filingErrors().at(item.id), coordinator.status());
    // Reads the column by SQL because decoding the library's rows would stop at the damaged one.
    // The folder in the payload shows that the save itself was kept although the call returned
    // false.
    EXPECT_NE(library.sql("SELECT payload FROM library_items WHERE id = '" + item.id.text() + "'")
                  .find("\"destinations\":[\"" + folderURL(folderA).absoluteString() + "\"]"),
              std::string::npos);
    EXPECT_FALSE(coordinator.busy());
}

}  // namespace
}  // namespace vaderuzuze
