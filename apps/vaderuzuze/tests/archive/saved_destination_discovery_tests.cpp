// The start-up pass over stored items without proposal and destination,
// with a real library and home folder: what it skips, when it reloads and
// what it reports, and its place in start().
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "archive/archive_home.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "event_loop.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using file_renaming::RenameFingerprint;
using support::FileURL;
using support::UUID;

// The prefix of the status line after a failed pass; the localized error text follows it directly.
const std::string kUnavailable = "Lokaler Ablagevorschlag nicht verf\u00FCgbar: ";

// Ties a real store, a temporary home folder and a coordinator together. A test first calls
// stored() to write a file and its item, then publish() to load the items into the coordinator,
// and then runPass(). Results are read back with inStore(), so they show what was saved and not
// only what the coordinator holds.
class SavedDestinationPass : public ::testing::Test {
protected:
    // The one archived invoice is the example that GitHub items get their proposal from. GitLab
    // items find nothing to match.
    SavedDestinationPass() {
        library.store->saveRoot(inbox);
        home.file("Documents/Rechnungen/2024-01-10 - GitHub - Team.pdf");
    }
    // Runs before any member is destroyed, so work still under way can finish while the library
    // and the home folder exist.
    ~SavedDestinationPass() override { testing::stopAndSettle(coordinator); }

    // A stored open item of the inbox folder whose file lies there.
    LibraryItem stored(const std::string& fileName, const std::string& proposedName,
                       LibraryItemState state = LibraryItemState::ready) {
        // The file name is part of the content, so each stored file has its own hash and none
        // equals the archived example. The fingerprint below hashes the same text, and the stamp
        // is read from the file just written.
        const std::string path = home.file("Eingang/" + fileName, testing::kInvoiceContent + fileName);
        LibraryItem item(UUID::random(), inbox.id, FileURL::fromPath(path),
                         InboxInventory::current(FileURL::fromPath(path)).stamp,
                         RenameFingerprint{10, support::sha256Hex(testing::kInvoiceContent + fileName), "1:2"},
                         proposedName, std::nullopt, "gelesen", state);
        library.store->saveItem(item);
        return *inStore(item.id);  // as the store keeps it
    }
    std::optional<LibraryItem> inStore(const UUID& id) const {
        for (const auto& item : library.store->items())
            if (item.id == id) return item;
        return std::nullopt;
    }
    // Waits for the coroutine while events are processed, so the tests can go on as if the call
    // were synchronous.
    void publish() { QCoro::waitFor(coordinator.reload(std::nullopt)); }
    void runPass() { QCoro::waitFor(coordinator.discoverSavedArchiveDestinations()); }

    testing::TemporaryLibrary library;
    testing::ArchiveHome home;
    // Its first scan is long done: a scan finds the stored files unchanged.
    LibraryRoot inbox{UUID::random(), home.folder("Eingang"), LibraryRootRole::inbox, true, false, {},
                      false, std::nullopt, false, support::Date{700000000}};
    // Declared last because it is built from the library and the home folder; it is therefore also
    // destroyed before them.
    InboxCoordinator coordinator{library.store, home.defaultRoots(), library.compressionNamespace};
};

// Five items, of which only "a" may change: "b" has a newer stamp in the store, "c" is still
// waiting, "d" has a proposed name equal to its file name, and "e" has a provider without an
// archive folder.
TEST_F(SavedDestinationPass, ProposesForUnchangedOpenItemsAndReloadsOnce) {
    const LibraryItem proposed = stored("a.pdf", "2024-03-05 - GitHub - Copilot.pdf");
    const LibraryItem changed = stored("b.pdf", "2024-03-06 - GitHub - Copilot.pdf");
    const LibraryItem waiting = stored("c.pdf", "2024-03-07 - GitHub - Copilot.pdf", LibraryItemState::waiting);
    const LibraryItem unnamed = stored("d.pdf", "d.pdf");
    const LibraryItem otherProvider = stored("e.pdf", "2024-03-08 - GitLab - Premium.pdf");
    publish();
    // The file behind "b" changed since the items were published.
    LibraryItem newer = changed;
    // Only the stored copy gets the longer stamp. The coordinator still holds the published one,
    // and this difference must keep the item from getting a destination.
    newer.stamp += "0";
    library.store->saveItem(newer);

    // The spies start after publish(), so that its signals are not counted.
    QSignalSpy items(&coordinator, &InboxCoordinator::itemsChanged);
    QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);
    runPass();

    const auto after = inStore(proposed.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->destinationDirectory, home.folder("Documents/Rechnungen"));
    EXPECT_EQ(after->state, LibraryItemState::review);
    // The earlier reason stays in front and the proposal is appended. With one archived file the
    // sample reads "1 von 1".
    EXPECT_EQ(after->reason, "gelesen \u00B7 " + testing::oneExample());
    EXPECT_FALSE(inStore(changed.id)->destinationDirectory);
    // Comparing the whole JSON shows that no field was touched, not just that the destination is
    // missing.
    EXPECT_EQ(inStore(waiting.id)->toJson().dump(), waiting.toJson().dump());
    EXPECT_EQ(inStore(unnamed.id)->toJson().dump(), unnamed.toJson().dump());
    // The listings one item made serve the next without mixing them up.
    EXPECT_EQ(inStore(otherProvider.id)->toJson().dump(), otherProvider.toJson().dump());
    // Published by the one reload; busy set and cleared by the finish step.
    EXPECT_EQ(items.count(), 1);
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(coordinator.busy());
    ASSERT_EQ(coordinator.items().size(), 5u);
    EXPECT_TRUE(coordinator.items()[0].destinationDirectory);
}

// The GitLab item is a candidate, so the pass turns busy on and off, but without a proposal there
// is nothing to save or reload.
TEST_F(SavedDestinationPass, WithoutChangesNoReloadAndWithoutCandidatesNotEvenBusy) {
    stored("a.pdf", "2024-03-05 - GitLab - Premium.pdf");  // no folder for it
    publish();
    QSignalSpy items(&coordinator, &InboxCoordinator::itemsChanged);
    QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);
    QSignalSpy status(&coordinator, &InboxCoordinator::statusChanged);
    runPass();
    EXPECT_EQ(items.count(), 0);
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(status.count(), 0);

    // Now it has a destination: no candidate is left.
    LibraryItem item = coordinator.items().front();
    item.destinationDirectory = home.folder("Ziel");
    library.store->saveItem(item);
    publish();
    // Drops the signals counted so far, so that the zero below speaks for the second pass alone.
    busy.clear();
    runPass();
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(status.count(), 0);
}

TEST_F(SavedDestinationPass, WhileBusyNothingHappens) {
    const LibraryItem item = stored("a.pdf", "2024-03-05 - GitHub - Copilot.pdf");
    publish();
    {
        // Keeps the coordinator busy until the block ends. The pass after it succeeds on the same
        // item, which shows that only the busy state held the first one back.
        OperationSequence other(coordinator);
        ASSERT_TRUE(other);
        runPass();
        EXPECT_EQ(inStore(item.id)->toJson().dump(), item.toJson().dump());
    }
    runPass();
    EXPECT_TRUE(inStore(item.id)->destinationDirectory);
}

TEST_F(SavedDestinationPass, AFailingStoreReadEndsInTheStatusLine) {
    const LibraryItem item = stored("a.pdf", "2024-03-05 - GitHub - Copilot.pdf");
    publish();
    // Cuts the payload of every row to incomplete JSON, behind the store's back. This has to come
    // after publish(), which needs readable items to give the pass its candidate.
    library.sql("UPDATE library_items SET payload = CAST('{\"id\":' AS BLOB)");
    std::string description;
    // Provokes the same failure directly to obtain its text, so the expected status does not
    // depend on the parser's wording.
    try {
        library.store->items();
    } catch (...) {
        description = localizedDescription(std::current_exception());
    }
    ASSERT_FALSE(description.empty());
    QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);
    runPass();
    EXPECT_EQ(coordinator.status(), kUnavailable + description);
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(coordinator.busy());
}

// Lets the test hold the discovery at its first look at a document root.
class HeldDiscovery : public support::SystemCalls {
public:
    explicit HeldDiscovery(std::string root) : root_(std::move(root)) {}
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        // Compares the text of the path as passed, ignoring the folder descriptor. Calls with any
        // other path go straight through.
        if (root_ == path) {
            // Counted before the wait, so the test can see the look while it is still being held.
            ++looks;
            release.wait();
        }
        return SystemCalls::statAt(folder, path, status, flags);
    }
    mutable std::atomic<int> looks{0};
    std::promise<void> released;
    // Initialized from the promise, which must therefore be declared before it. Once the value is
    // set, later waits return at once.
    std::shared_future<void> release = released.get_future().share();

private:
    std::string root_;
};

TEST_F(SavedDestinationPass, StartRunsThePassOnceAfterItsFirstReloadAndBeforeWatching) {
    testing::FakeWatch watch;
    InboxCoordinatorTesting(coordinator).setWatchEnvironment(watch.environment());
    const LibraryItem item = stored("a.pdf", "2024-03-05 - GitHub - Copilot.pdf");
    // Declared before the scope that installs it, and so destroyed after it.
    HeldDiscovery held(home.path("Documents"));
    support::ScopedSystemCalls holding(held);

    auto starting = coordinator.start();
    // The held look blocks its thread until the release below, so it must not run on this one, or
    // the test would never get there.
    ASSERT_TRUE(testing::runEventsUntil([&] { return held.looks.load() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(coordinator.items().size(), 1u);  // reloaded
    EXPECT_TRUE(coordinator.busy());
    EXPECT_FALSE(coordinator.isWatching());
    // Has to come before waiting for start(), which cannot finish while the look is held.
    held.released.set_value();
    QCoro::waitFor(starting);

    EXPECT_TRUE(coordinator.isWatching());
    // Still one look after start() has ended, so the pass did not run a second time.
    EXPECT_EQ(held.looks.load(), 1);
    ASSERT_EQ(coordinator.items().size(), 1u);
    EXPECT_EQ(coordinator.items().front().destinationDirectory, home.folder("Documents/Rechnungen"));
}

}  // namespace
}  // namespace vaderuzuze
