// Filing one item from the inbox on a real library and real files: the
// main road into two folders, the refusals, the failures before and after
// the engine, and the order of two filings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_worker_step.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "event_loop.hpp"
#include "filing_fixture.hpp"
#include "media_compression/pdf_compression_processing.hpp"
#include "support/file_identity.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::FileURL;
using support::UUID;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;
using testing::drainPostedEvents;
using testing::runEventsUntil;
namespace fs = std::filesystem;

// Stands before the reason when a filing fails ahead of the engine. The partial outcome shows
// kPartial without it.
const std::string kPrefix = "Ablage nicht abgeschlossen: ";
const std::string kSourceChanged =
    "Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade ge\u00E4ndert. Bitte erneut "
    "einlesen und pr\u00FCfen.";
const std::string kPartial = "Ein Teil der Ablage wurde ausgef\u00FChrt. Bitte die Schritte im Ablageverlauf pr\u00FCfen.";
const std::string kName = "2024-03-05 - Hetzner.pdf";

// Uses lstat, so a link would give its own inode and not its target's. The path must exist, since
// the result is dereferenced at once.
ino_t inodeOf(const std::string& path) { return support::lstatPath(path)->st_ino; }

// Holds the worker at one filing point until the test lets it go on.
class WorkerGate {
public:
    // Called on the worker thread from the step hook, while the test thread polls arrived() and
    // later calls release(). Both flags stay set once set, so a release that comes first lets the
    // worker straight through, and a gate serves for one stop.
    void arriveAndWait() {
        std::unique_lock<std::mutex> held(lock_);
        arrived_ = true;
        changed_.notify_all();
        // The wait gives up the mutex while it sleeps; otherwise arrived() and release() would
        // block. The predicate covers spurious wake-ups.
        changed_.wait(held, [this] { return released_; });
    }
    bool arrived() {
        std::lock_guard<std::mutex> held(lock_);
        return arrived_;
    }
    void release() {
        std::lock_guard<std::mutex> held(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class InboxFilingTest : public testing::FilingTest {};

// Tells the copy and the move apart by content and inode: the first folder must hold the same
// bytes, the last the very same file. Digest and inode are taken beforehand because the source
// path is gone afterwards.
TEST_F(InboxFilingTest, AManualFilingCopiesIntoTheFirstFolderAndMovesTheDocumentIntoTheLast) {
    const LibraryItem item = storeItem("scan 0042.pdf");
    const std::string source = item.sourceURL.path();
    const std::string sourceDigest = sha256sumOf(source);
    const ino_t sourceInode = inodeOf(source);

    // The folders as a chooser returns them, with the trailing slash and a
    // "." on the way.
    ASSERT_TRUE(file(item, kName, {folderA + "/", folderB + "/./"}, false));

    EXPECT_EQ(sha256sumOf(folderA + "/" + kName), sourceDigest);
    // An unchanged inode shows that the document was renamed into place and not copied and
    // deleted.
    EXPECT_EQ(inodeOf(folderB + "/" + kName), sourceInode);
    EXPECT_FALSE(fs::exists(source));
    // The paths appear here without the trailing slash and the "." from the request, so this also
    // checks that the folders were normalised.
    const std::string reason = "Abgelegt: " + folderA + "/" + kName + " \u00B7 " + folderB + "/" + kName;
    const auto after = stored(item.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, LibraryItemState::completed);
    EXPECT_EQ(after->reason, reason);
    EXPECT_TRUE(after->operationID);
    EXPECT_EQ(coordinator.status(), reason);
    EXPECT_TRUE(coordinator.filingErrors().empty());
    EXPECT_FALSE(coordinator.busy());
    EXPECT_TRUE(coordinator.pendingDecisions().empty());
    EXPECT_TRUE(leftWorkingFolders().empty());
    // The published list shows the outcome.
    ASSERT_EQ(coordinator.items().size(), 1u);
    EXPECT_EQ(coordinator.items().front().state, LibraryItemState::completed);
}

// Each row changes one thing about an otherwise acceptable request. All rows share one stored
// item, which is why the state and the empty journal can be checked once after the loop.
TEST_F(InboxFilingTest, ARefusedRequestLeavesEverythingAsItWasAndFreesTheSlot) {
    LibraryItem ready = storeItem("a.pdf");
    // A changed copy of the fixture's root; the original stays as it is for the later row that
    // copies it again.
    auto excludedRoot = root;
    excludedRoot.excludedPaths = {FileURL::fromPath(inbox + "/Privat", true)};
    fs::create_directories(inbox + "/Privat");

    // The item step edits a copy handed to file(), not the stored row. The before and after steps
    // change the surroundings and put them back, so one row does not spill into the next. Empty
    // functions are skipped.
    struct Case {
        const char* name;
        std::function<void(LibraryItem&)> item;
        std::string fileName = kName;
        std::vector<std::string> folders;
        bool retainSource = true;
        bool automatic = false;
        std::function<void()> before = {};
        std::function<void()> after = {};
        // The status line afterwards; none: unchanged.
        std::optional<std::string> status = std::nullopt;
    };
    // An optional, so that one row can start an operation in its before step and end it in its
    // after step.
    std::optional<OperationSequence> otherOperation;
    // The last row differs from a manual filing on purpose: an automatic one is refused while the
    // slot is taken, whereas a manual one waits, as a later test shows.
    const Case cases[] = {
        {"no destination", {}, kName, {}},
        // It waits on its operation: the line says what its reason says.
        {"an item that names an operation",
         [](LibraryItem& item) {
             item.operationID = UUID::random();
             item.reason = "Die Ablage wird ausgef\u00FChrt.";
         },
         kName, {folderA}, true, false, {}, {}, "Die Ablage wird ausgef\u00FChrt."},
        {"a waiting item", [](LibraryItem& item) { item.state = LibraryItemState::waiting; }, kName, {folderA}},
        {"a name with a slash", {}, "a/b.pdf", {folderA}},
        {"a name that is no PDF", {}, "Rechnung.txt", {folderA}},
        {"an item under an excluded path",
         [&](LibraryItem& item) { item.sourceURL = FileURL::fromPath(inbox + "/Privat/a.pdf"); }, kName,
         {folderA}, true, false, [&] { access.setRoots({excludedRoot}); }, [&] { reload(); }},
        {"a move out of a folder that allows no changes", {}, kName, {folderA}, false, false,
         [&] {
             auto locked = root;
             locked.allowsMutations = false;
             access.setRoots({locked});
         },
         [&] { reload(); }},
        {"an automatic filing while busy", {}, kName, {folderA}, true, true,
         [&] { otherOperation.emplace(coordinator); }, [&] { otherOperation.reset(); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LibraryItem item = ready;
        if (row.item) row.item(item);
        if (row.before) row.before();
        // Read after the before step, since the busy row starts out busy and must remain so. The
        // refusal may not free a slot that another operation holds.
        const bool busyBefore = coordinator.busy();
        // Both values are planted to be looked for afterwards: a refusal normally leaves the
        // status line alone, but it clears the item's old filing error.
        access.setStatus("vorher");
        access.setFilingError(item.id, "alter Fehler");
        EXPECT_FALSE(file(item, row.fileName, row.folders, row.retainSource, false, row.automatic));
        EXPECT_EQ(coordinator.status(), row.status.value_or("vorher"));
        EXPECT_EQ(coordinator.busy(), busyBefore);
        EXPECT_TRUE(coordinator.pendingDecisions().empty());
        EXPECT_FALSE(coordinator.decisionOwner());
        EXPECT_EQ(filingError(item.id), "");
        if (row.after) row.after();
    }
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_EQ(stored(ready.id)->state, LibraryItemState::ready);
    // The query result is text with a line end, hence "0\n".
    EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "0\n");
}

// With one folder and retainSource false, the only destination is the move itself, so no copy
// exists that could be compressed. Unlike the refusals in the table above, this one writes the
// status line.
TEST_F(InboxFilingTest, OneFolderWithCompressionAndAMoveIsRefusedWithItsOwnStatusLine) {
    const LibraryItem item = storeItem("a.pdf");
    EXPECT_FALSE(file(item, kName, {folderA}, false, true));
    EXPECT_EQ(coordinator.status(),
              "Komprimierung ben\u00F6tigt eine Arbeitskopie. Original behalten oder zus\u00E4tzliches "
              "Kopienziel w\u00E4hlen.");
    EXPECT_FALSE(coordinator.busy());
    EXPECT_TRUE(coordinator.pendingDecisions().empty());
    EXPECT_TRUE(fs::is_empty(folderA));
}

// The gate stops the first filing once its intent is saved, which keeps the slot occupied while
// the second filing and two repeated calls arrive.
TEST_F(InboxFilingTest, AManualFilingWaitsForTheSlotAndASecondCallForTheSameItemIsRefusedAtOnce) {
    const LibraryItem first = storeItem("a.pdf", testing::invoicePDF("A-1"));
    const LibraryItem second = storeItem("b.pdf", testing::invoicePDF("B-2"));
    WorkerGate gate;
    std::mutex pointsLock;
    int points = 0;
    std::optional<LibraryItemState> firstAtSecondIntent;
    // Each filing passes two points, so the count runs 1 and 2 for the first and 3 and 4 for the
    // second. Point 3 is therefore the second filing's saved intent.
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        int reached = 0;
        {
            // The lock covers the count alone and ends with this block, so the worker does not
            // hold it while it stands at the gate.
            std::lock_guard<std::mutex> held(pointsLock);
            reached = ++points;
        }
        if (reached == 1 && point == FilingStepPoint::intentSaved) gate.arriveAndWait();
        // If the second filing started too early, the first item would still be waiting here.
        // Finding it completed proves the order.
        if (reached == 3 && point == FilingStepPoint::intentSaved) firstAtSecondIntent = stored(first.id)->state;
    });

    auto filingFirst = coordinator.file(first, "a-abgelegt.pdf", {folderURL(folderA)}, true, false, false);
    // The event loop has to keep running while the test waits, because the filing coroutine goes
    // on through it. The limit turns a filing that never gets there into a failure.
    ASSERT_TRUE(runEventsUntil([&] { return gate.arrived(); }, 10s));
    auto filingSecond = coordinator.file(second, "b-abgelegt.pdf", {folderURL(folderA)}, true, false, false);
    // Lets the second filing run as far as it can, which is into the queue, before the pending
    // decisions are counted.
    drainPostedEvents();
    EXPECT_EQ(coordinator.pendingDecisions().size(), 2u);

    // A second approval of the first item while it holds the slot, and of
    // the second while it waits: refused at once, nothing released.
    auto again = coordinator.file(first, "a-abgelegt.pdf", {folderURL(folderB)}, true, false, false);
    // The gate is still closed, so this wait can end only because the call was refused. A call
    // that queued behind the first filing would hang here.
    EXPECT_FALSE(QCoro::waitFor(again));
    auto secondAgain = coordinator.file(second, "b-abgelegt.pdf", {folderURL(folderB)}, true, false, false);
    EXPECT_FALSE(QCoro::waitFor(secondAgain));
    // The refused calls must not take away the marks of the filings they collided with: the first
    // still owns the slot and both items are still pending.
    EXPECT_EQ(coordinator.decisionOwner(), first.id);
    EXPECT_EQ(coordinator.pendingDecisions().size(), 2u);

    // Must come before the waits below, which would otherwise wait for a worker that is still
    // held.
    gate.release();
    EXPECT_TRUE(QCoro::waitFor(filingFirst));
    EXPECT_TRUE(QCoro::waitFor(filingSecond));
    EXPECT_EQ(points, 4);
    EXPECT_EQ(firstAtSecondIntent, LibraryItemState::completed);
    EXPECT_TRUE(fs::exists(folderA + "/a-abgelegt.pdf"));
    EXPECT_TRUE(fs::exists(folderA + "/b-abgelegt.pdf"));
    EXPECT_TRUE(fs::is_empty(folderB));
    EXPECT_TRUE(coordinator.pendingDecisions().empty());
}

// Stores a proposal that differs from the request in folders and compression, then checks which
// side the saved intent follows: the request decides those, while profile and labels survive from
// the proposal.
TEST_F(InboxFilingTest, TheIntentRecordsTheRequestAndKeepsTheProposalsOrigin) {
    LibraryItem item = storeItem("a.pdf");
    const UUID profile = UUID::random();
    item.filingProposal = LibraryFilingProposal({folderURL(folderB)}, true, false, profile, "Hetzner", "Firma", true);
    // Saved and reloaded, so that the store and the coordinator know the proposal before the
    // filing starts.
    library.store->saveItem(item);
    reload();

    // An engine that keeps the original: the compressed request files the
    // document's bytes.
    class KeepingOriginal final : public media_compression::PDFCompressionProcessing {
    public:
        // Copies the document into the given output folder and reports the size of that copy, so
        // the result is a real file with the original bytes.
        media_compression::CompressedPDF compressPDF(const FileURL& at,
                                                     const media_compression::PDFCompressionSettings& settings,
                                                     const FileURL& outputDirectory) override {
            const std::string output = outputDirectory.path() + "/kept-compressed.pdf";
            fs::copy_file(at.path(), output);
            return media_compression::CompressedPDF(FileURL::fromPath(output),
                                                    static_cast<std::int64_t>(fs::file_size(output)), 1,
                                                    settings.mode, "kept", true, "pdf", {}, {}, {});
        }
    };
    access.setCompressionProcessorFactory(
        [](const std::string&) { return std::make_unique<KeepingOriginal>(); });
    std::optional<LibraryItem> intent;
    // The row has to be read at this point. After the filing it shows the outcome, and the waiting
    // state with its reason would be gone.
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) intent = stored(item.id);
    });
    ASSERT_TRUE(file(item, kName, {folderA + "/", folderB}, true, true)) << coordinator.status();
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->state, LibraryItemState::waiting);
    EXPECT_EQ(intent->reason, "Ablage wird ausgef\u00FChrt");
    EXPECT_EQ(intent->proposedName, kName);
    ASSERT_TRUE(intent->filingProposal);
    const auto& proposal = *intent->filingProposal;
    // The request named folderA with a trailing slash and the intent holds it in folder form, in
    // the order given.
    EXPECT_EQ(proposal.destinations, (std::vector<FileURL>{folderURL(folderA), folderURL(folderB)}));
    EXPECT_TRUE(proposal.retainSource);
    EXPECT_TRUE(proposal.compressionOptIn);
    // The filing was requested by hand, so the intent is not marked for automation.
    EXPECT_FALSE(proposal.automationEligible);
    EXPECT_EQ(proposal.profileID, profile);
    EXPECT_EQ(proposal.providerLabel, "Hetzner");
    EXPECT_EQ(proposal.contextLabel, "Firma");
    // The identifier is fixed when the intent is saved and is still the same after completion,
    // which ties the item to one operation throughout.
    EXPECT_EQ(intent->operationID, stored(item.id)->operationID);
}

// The journal holds the filing as completed: a reload that keeps failing
// after it (another item's row no longer decodes) does not turn that into a
// failure.
TEST_F(InboxFilingTest, AFailingReloadAfterACompletedFilingStillReportsItCompleted) {
    const LibraryItem item = storeItem("a.pdf");
    const LibraryItem other = storeItem("b.pdf", testing::invoicePDF("B-2"));
    // Breaks the other item's payload after the engine has returned, so the filing itself is done
    // and only what follows can stumble over it. A lone brace is not valid JSON.
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::engineReturned)
            library.sql("UPDATE library_items SET payload = '{' WHERE id = '" + other.id.text() + "'");
    });
    EXPECT_TRUE(file(item, kName, {folderA}, true));
    // Confirms that the damage really stops the item list from loading. Without it the test could
    // pass although nothing had failed.
    EXPECT_ANY_THROW(library.store->items());
    EXPECT_EQ(coordinator.status(), filedReason(false, {support::FileURL::fromPath(folderA + "/" + kName)}));
    EXPECT_EQ(filingError(item.id), "");
    EXPECT_FALSE(coordinator.busy());
    EXPECT_TRUE(coordinator.pendingDecisions().empty());
    EXPECT_TRUE(fs::exists(folderA + "/" + kName));
    // Asked through SQL because the store can no longer read its items.
    EXPECT_EQ(library.sql("SELECT state FROM library_items WHERE id = '" + item.id.text() + "'"), "completed\n");
}

// Both rows ask for a copy into folderA and a move into folderB. The checks after each show that a
// failure found in advance leaves no copy, no journal entry and no operation on the item.
TEST_F(InboxFilingTest, FailuresBeforeTheEngineFileNothingAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void(const LibraryItem&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"one byte changed after the preview",
         [](const LibraryItem& item) {
             std::string bytes = readFile(item.sourceURL.path());
             // Flips the lowest bit of the middle byte. The length stays the same, so a comparison
             // of sizes would miss the change.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             writeFile(item.sourceURL.path(), bytes);
         },
         kPrefix + kSourceChanged},
        {"the name taken in the second folder",
         [&](const LibraryItem&) { writeFile(folderB + "/" + kName, "belegt"); },
         kPrefix + "Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern."},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets its own file name and its own invoice text, f0.pdf and f1.pdf, so the two
        // items do not share their content.
        const LibraryItem item = storeItem("f" + std::to_string(index++) + ".pdf", testing::invoicePDF(row.name));
        const std::string before = readFile(item.sourceURL.path());
        row.change(item);
        // Read after the row's change, because the failed filing must leave the file as it found
        // it, changed byte included.
        const std::string changed = readFile(item.sourceURL.path());
        EXPECT_FALSE(file(item, kName, {folderA, folderB}, false));
        EXPECT_EQ(coordinator.status(), row.message);
        EXPECT_EQ(filingError(item.id), row.message);
        EXPECT_FALSE(fs::exists(folderA + "/" + kName));
        EXPECT_EQ(readFile(item.sourceURL.path()), changed);
        EXPECT_EQ(stored(item.id)->state, LibraryItemState::ready);
        EXPECT_FALSE(stored(item.id)->operationID);
        EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "0\n");
        EXPECT_FALSE(coordinator.busy());
        EXPECT_TRUE(leftWorkingFolders().empty());
        std::error_code ignored;
        // Frees the name for a following row. The overload with an error code does not throw when
        // there is nothing to remove.
        fs::remove(folderB + "/" + kName, ignored);
    }
}

// Bytes decide, not file metadata: a manual filing goes through although inode and time no longer
// match what the item recorded.
TEST_F(InboxFilingTest, AFileTouchedWithoutChangingItsBytesIsFiledByHand) {
    LibraryItem item = storeItem("a.pdf");
    // The row was drawn from a reading of the same bytes under another inode.
    item.fingerprint->fileIdentity = "1:2";
    const std::string path = item.sourceURL.path();
    // Moves the time back by 3600 seconds, an hour, without touching the content.
    testing::setModificationTime(path, support::Date::now().addingSeconds(-3600));
    // Makes sure the stamps really differ. If they were equal, the filing below would prove
    // nothing about a touched file.
    ASSERT_NE(InboxInventory::current(item.sourceURL).stamp, item.stamp);
    EXPECT_TRUE(file(item, kName, {folderA}, true));
    EXPECT_EQ(readFile(folderA + "/" + kName), readFile(path));
    // The stored item has taken over the stamp of the file as it is now, not the one from the
    // earlier reading.
    EXPECT_EQ(stored(item.id)->stamp, InboxInventory::current(item.sourceURL).stamp);
}

// The name in folderB is free during the advance check and is taken only once the intent is saved.
// By then the copy into folderA goes ahead and the move fails, unlike the earlier test where the
// same clash was found in time and nothing was filed.
TEST_F(InboxFilingTest, APartialOutcomeKeepsTheFirstCopyAndLeavesTheItemWaitingWithTheStateSentence) {
    const LibraryItem item = storeItem("a.pdf");
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) writeFile(folderB + "/" + kName, "dazwischen");
    });
    EXPECT_FALSE(file(item, kName, {folderA, folderB}, false));
    const auto after = stored(item.id);
    EXPECT_EQ(after->state, LibraryItemState::waiting);
    EXPECT_EQ(after->reason, kPartial);
    // The operation stays on the item, so its steps can still be looked up in the journal that the
    // sentence refers to.
    EXPECT_TRUE(after->operationID);
    EXPECT_EQ(coordinator.status(), kPartial);
    EXPECT_EQ(filingError(item.id), kPartial);
    // The source is still in place because the move did not happen, and the finished copy is not
    // taken back.
    EXPECT_EQ(readFile(folderA + "/" + kName), readFile(item.sourceURL.path()));
    // The file that got there first keeps its content; the move may not replace it.
    EXPECT_EQ(readFile(folderB + "/" + kName), "dazwischen");
    EXPECT_FALSE(coordinator.busy());
}

// A reload while the filing's intent is saved and the engine has not yet
// journalled the operation leaves the item to the filing.
TEST_F(InboxFilingTest, AReloadDuringAFilingLeavesTheItemToTheFiling) {
    const LibraryItem item = storeItem("a.pdf");
    WorkerGate gate;
    // Holds the worker between saving the intent and the engine's work, the span in which the item
    // names an operation the journal does not have yet.
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) gate.arriveAndWait();
    });
    auto filing = coordinator.file(item, kName, {folderURL(folderA)}, true, false, false);
    ASSERT_TRUE(runEventsUntil([&] { return gate.arrived(); }, 10s));
    const std::string row = "SELECT state, payload FROM library_items WHERE id = '" + item.id.text() + "'";
    const std::string intent = library.sql(row);
    // Columns come back joined by "|", so this finds the state at the front of the row. It makes
    // sure the snapshot shows the intent and not an earlier state.
    ASSERT_NE(intent.find("waiting|"), std::string::npos);

    reload();
    // Compares state and payload as text, so a reload that reset the item or merely rewrote its
    // payload differently would show.
    EXPECT_EQ(library.sql(row), intent);

    gate.release();
    EXPECT_TRUE(QCoro::waitFor(filing));
    const auto after = stored(item.id);
    EXPECT_EQ(after->state, LibraryItemState::completed);
    ASSERT_TRUE(after->operationID);
    // One journal row, completed: the reload neither started a second operation nor left one open.
    EXPECT_EQ(library.sql("SELECT count(*), state FROM filing_operations"), "1|completed\n");
    // The journal's operation is the one the item names, so the link saved with the intent held
    // through the reload.
    EXPECT_EQ(library.sql("SELECT id FROM filing_operations"), after->operationID->text() + "\n");
}

}  // namespace
}  // namespace vaderuzuze
