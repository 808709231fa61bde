// The item actions on a host of their own: what the operation sequence
// around them does is visible here as finish steps and reloads.
#include <QCoroTask>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/items/item_actions.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "library_fixture.hpp"
#include "operation_host_fake.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRootRole;
using testing::makeItem;
using testing::makeRoot;

// Runs ItemActions against a fake host, whose counters for finish steps and reloads replace the
// scans and signals of a full coordinator. The folder and one item in review are stored before
// each test.
class ItemActionsAloneTest : public ::testing::Test {
protected:
    ItemActionsAloneTest() {
        library.store->saveRoot(root);
        library.store->saveItem(shown);
    }
    // Reads the library afresh on each call, so a test sees what was really saved; an unknown id
    // gives an empty result.
    std::optional<LibraryItem> stored(const support::UUID& id) {
        for (auto& item : library.store->items())
            if (item.id == id) return item;
        return std::nullopt;
    }
    // Works on its own copy, so the item passed in keeps its state and can be stored again later.
    static LibraryItem ignoring(LibraryItem item) {
        item.state = LibraryItemState::ignored;
        return item;
    }

    // library, host and recognizers come before actions, which is constructed from them and must
    // be destroyed before them.
    testing::TemporaryLibrary library;
    testing::FakeOperationHost host{library.store};
    document_workflow::TextRecognizerFactory recognizers;
    int filingUndos = 0;
    // Replaces the undo of a filing by a counter, so a test can tell whether undo got as far as
    // handing the operation on.
    ItemActions actions{host, library.store, recognizers, [this](support::UUID) -> QCoro::Task<> {
                            ++filingUndos;
                            co_return;
                        }};
    document_library::LibraryRoot root = makeRoot(library.folder / "Eingang", LibraryRootRole::inbox);
    LibraryItem shown = makeItem(LibraryItemState::review, root.id, std::nullopt, library.folder / "Eingang/a.pdf");
};

// Every way persist ends runs the finish step exactly once and leaves the
// stored item as the rule says: saved only while the stored one is unchanged.
TEST_F(ItemActionsAloneTest, PersistEndsOnceOnEveryRoadAndSavesOnlyAnUnchangedItem) {
    struct Case {
        const char* name;
        // Runs after the item was shown and before persist, in the place of a scan or a filing
        // that changes the stored item in between.
        std::function<void()> meanwhile;
        bool saved;
        bool unknown = false;
    };
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"never stored", [] {}, false, true},
        {"restamped",
         [&] {
             auto restamped = shown;
             restamped.stamp = "9:9:9:9:9:9:9";
             library.store->saveItem(restamped);
         },
         false},
        {"completed",
         [&] {
             auto completed = shown;
             completed.state = LibraryItemState::completed;
             library.store->saveItem(completed);
         },
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Puts the item back into review, because the round before may have left it ignored,
        // restamped or completed.
        library.store->saveItem(shown);
        row.meanwhile();
        const LibraryItem edited = ignoring(row.unknown ? makeItem(LibraryItemState::review) : shown);
        // Taken after the interference, so a refused persist is measured against what that left
        // behind and not against the shown item.
        const auto before = stored(edited.id);
        const int finishes = host.finishes;
        const int reloads = host.reloads;

        EXPECT_EQ(QCoro::waitFor(actions.persist(edited)), row.saved);

        EXPECT_EQ(host.finishes, finishes + 1);
        EXPECT_FALSE(host.state.busy());
        // A refusal ends the operation as well, but without a reload, since nothing was written.
        EXPECT_EQ(host.reloads, reloads + (row.saved ? 1 : 0));
        const auto after = stored(edited.id);
        if (row.saved) {
            EXPECT_EQ(after->state, LibraryItemState::ignored);
        } else {
            EXPECT_EQ(host.state.status(), "Nicht gespeichert: Source changed since preview");
            // For the item that was never stored both sides are empty: a refused persist must not
            // insert it.
            EXPECT_EQ(after.has_value(), before.has_value());
            if (after) {
                EXPECT_EQ(after->state, before->state);
            }
        }
    }
}

// An operation of the host holds the guard: neither persist nor retry nor
// undo claims it, touches the store or ends the other operation.
TEST_F(ItemActionsAloneTest, WhileTheHostIsBusyNoActionStartsOrEndsAnything) {
    auto waiting = makeItem(LibraryItemState::waiting, root.id, std::nullopt, library.folder / "Eingang/b.pdf");
    library.store->saveItem(waiting);
    auto completed = shown;
    completed.state = LibraryItemState::completed;
    // Undo needs a completed item with an operation. With this id and the folder set below, the
    // busy guard is what stops the calls.
    completed.operationID = support::UUID::random();
    host.state.setRoots({root});
    {
        // Claims the host for the length of this block. Its destructor runs the one finish step
        // that is counted after the block.
        OperationSequence other(host);
        ASSERT_TRUE(other);
        EXPECT_FALSE(QCoro::waitFor(actions.persist(ignoring(shown))));
        QCoro::waitFor(actions.retry(waiting, {}));
        QCoro::waitFor(actions.undo(completed));
        EXPECT_TRUE(host.state.busy());
        EXPECT_EQ(host.finishes, 0);
        EXPECT_EQ(host.state.status(), "vorher");
        EXPECT_EQ(stored(shown.id)->state, LibraryItemState::review);
        EXPECT_EQ(filingUndos, 0);
    }
    EXPECT_EQ(host.finishes, 1);
}

// The retry asks the host's folders whether the item may be read at all,
// and waits on the clock it is handed, not on a fixed timer: the file is
// rewritten during that wait, and the retry notices it after the wait.
TEST_F(ItemActionsAloneTest, RetryWaitsOnTheHandedClockOnlyForAnItemTheHostsFoldersLetItRead) {
    const std::string path = library.folder / "Eingang/b.pdf";
    std::filesystem::create_directories(library.folder / "Eingang");
    support::testing::writeFile(path, "%PDF-1.4 alt\n");
    auto waiting = makeItem(LibraryItemState::waiting, root.id, std::nullopt, path);
    // The stored stamp matches the file as it is now, so the rewrite during the wait is the one
    // change the retry can meet.
    waiting.stamp = InboxInventory::current(waiting.sourceURL).stamp;
    library.store->saveItem(waiting);
    const LibraryItem before = *stored(waiting.id);

    std::vector<std::chrono::milliseconds> waits;
    // The clock returns at once instead of sleeping: it notes the requested duration and rewrites
    // the file, which places the change exactly inside the wait.
    ItemActions clocked{host, library.store, recognizers, {},
                        [&](std::chrono::milliseconds duration) -> QCoro::Task<> {
                            waits.push_back(duration);
                            support::testing::writeFile(path, "%PDF-1.4 neu und l\u00E4nger\n");
                            co_return;
                        }};
    auto paused = root;
    paused.enabled = false;
    auto withOperation = waiting;
    withOperation.operationID = support::UUID::random();
    struct Case {
        const char* name;
        document_library::LibraryRoot folder;
        LibraryItem item;
        bool runs;
    };
    // The case that runs comes last, because its wait rewrites the file; the two refused ones
    // before it still find the file matching its stamp.
    const Case cases[] = {
        {"folder paused", paused, waiting, false},
        {"operation under way", root, withOperation, false},
        {"readable and waiting", root, waiting, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        host.state.setRoots({row.folder});
        // A known line makes a refusal visible: if the retry never starts, this text is still
        // there afterwards.
        host.state.setStatus("vorher");
        waits.clear();
        const int finishes = host.finishes;

        QCoro::waitFor(clocked.retry(row.item, {}));

        // A retry that runs asks for exactly one wait of kUnchangedWait; a refused one asks for
        // none.
        EXPECT_EQ(waits, row.runs ? std::vector{ItemActions::kUnchangedWait}
                                  : std::vector<std::chrono::milliseconds>{});
        EXPECT_EQ(host.finishes, finishes + (row.runs ? 1 : 0));
        EXPECT_EQ(host.state.status(), row.runs ? "Erneute Pr\u00FCfung nicht abgeschlossen: Source changed "
                                                  "since preview"
                                                : "vorher");
        // Also holds for the retry that ran: it reports the changed file in the status and leaves
        // the stored item as it was.
        EXPECT_EQ(stored(waiting.id)->toJson(), before.toJson());
        EXPECT_FALSE(host.state.busy());
    }
}

}  // namespace
}  // namespace vaderuzuze
