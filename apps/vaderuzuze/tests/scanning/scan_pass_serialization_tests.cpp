// One pass at a time: requests during a pass, a user decision that comes up
// while a pass runs, a pause (a raised scan generation) inside an intake,
// and the settle follow-up of a pass that left files settling.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "event_loop.hpp"
#include "scan_pass_fixture.hpp"
#include "support/system_calls.hpp"
#include "support_testing/system_calls.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using support::UUID;
using PassCause = InboxCoordinator::PassCause;

class ScanSerializationTest : public ScanPassTest {
protected:
    ScanSerializationTest() : scanning(&coordinator, &InboxCoordinator::isScanningChanged) {}

    // Each pass raises and lowers isScanning once.
    int passCount() const { return static_cast<int>(scanning.count()) / 2; }
    bool idle() const { return !coordinator.busy() && !coordinator.isScanning(); }

    // Runs fn once, on the main thread, at the first time the pass reaches
    // the step.
    void atFirst(InboxCoordinator::ScanStep wanted, std::function<void()> fn) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        coordinator.setScanStepHook([this, wanted, fn, done](InboxCoordinator::ScanStep step) {
            if (step == wanted && !done->exchange(true)) onMainThread(fn);
        });
    }

    QSignalSpy scanning;
};

TEST_F(ScanSerializationTest, RequestsDuringAPassBecomeExactlyOneFullPassAfterIt) {
    const LibraryRoot archive = addFolder("Archiv", LibraryRootRole::archive);
    addFolder("Eingang");
    pass(-30);
    ASSERT_EQ(coordinator.lastArchiveScan().at(archive.id), T.addingSeconds(-30));
    writePDF("Eingang/a.pdf", -60);
    atFirst(InboxCoordinator::ScanStep::waitingItemWritten, [this] {
        // Requests of an inbox pass, which the pass only defers.
        auto first = coordinator.refresh(support::Date::now(), false);
        auto second = coordinator.refresh(support::Date::now(), false);
        EXPECT_TRUE(first.isReady() && second.isReady());
        EXPECT_TRUE(coordinator.pendingRefresh());
    });
    const int before = passCount();
    pass(0, false);
    // The archive folder without interval is not due for an inbox pass ...
    EXPECT_EQ(coordinator.lastArchiveScan().at(archive.id), T.addingSeconds(-30));

    ASSERT_TRUE(runEventsUntil([&] { return passCount() == before + 2 && idle(); }, 10s));
    drainPostedEvents();
    EXPECT_EQ(passCount(), before + 2);
    EXPECT_FALSE(coordinator.pendingRefresh());
    // ... but the deferred pass covers every folder.
    EXPECT_NE(coordinator.lastArchiveScan().at(archive.id), T.addingSeconds(-30));
}

TEST_F(ScanSerializationTest, ADecisionPendingAtAFilesTurnEndsThePassQuietlyAndKeepsItsWrites) {
    addFolder("Eingang");
    pass(-30);
    writePDF("Eingang/a.pdf", -60);
    writePDF("Eingang/b.pdf", -60, invoicePDF("b"));
    access.setStatus("vorher");
    const UUID decided = UUID::random();
    std::optional<QCoro::Task<bool>> decision;
    atFirst(InboxCoordinator::ScanStep::waitingItemWritten, [&] {
        // The user starts filing an item; it waits for the pass.
        decision.emplace(coordinator.waitForDecisionSlot(decided));
    });
    pass(0);
    EXPECT_TRUE(coordinator.pendingRefresh());
    EXPECT_EQ(coordinator.status(), "vorher");
    EXPECT_EQ(requireItem("Eingang/a.pdf").reason, kWaitingReason);
    EXPECT_FALSE(storedItem("Eingang/b.pdf"));

    // The decision gets the slot; its release starts the deferred pass.
    ASSERT_TRUE(runEventsUntil([&] { return decision->isReady(); }, 10s));
    EXPECT_TRUE(QCoro::waitFor(*decision));
    const int before = passCount();
    coordinator.releaseDecisionSlot(decided);
    ASSERT_TRUE(runEventsUntil([&] { return passCount() == before + 1 && idle(); }, 10s));
    EXPECT_TRUE(storedItem("Eingang/b.pdf"));
    EXPECT_FALSE(coordinator.pendingRefresh());
}

// The counts of a pass the coordinator runs on its own (watching, its
// timer, a deferred pass) or that an action set off behind its answer do
// not take the place of an answer to what the user did, and tell no screen
// of a write; the counts the user asks for do, and so do a pass's counts
// after earlier counts or a pass's failure.
TEST_F(ScanSerializationTest, TheCountsOfAPassOfItsOwnLeaveAnAnswerStanding) {
    addFolder("Eingang");
    pass(-30);
    const std::string answer = "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Die Datei wurde ver\u00E4ndert.";
    struct Case {
        const char* name;
        std::string before;
        StatusLineKind kind;
        PassCause cause;
        bool kept;
    };
    const Case cases[] = {
        {"an answer, a pass of its own", answer, StatusLineKind::answer, PassCause::own, true},
        {"an answer, a pass the user asked for", answer, StatusLineKind::answer, PassCause::asked, false},
        {"earlier counts, a pass of its own", statusLine(5, 5), StatusLineKind::notice, PassCause::own, false},
        {"a pass's failure, a pass of its own", "Pr\u00FCfung nicht abgeschlossen: E/A-Fehler", StatusLineKind::notice,
         PassCause::own, false},
        {"an answer, the pass its action set off", answer, StatusLineKind::answer, PassCause::behindAnswer, true},
        {"earlier counts, the pass an action set off", statusLine(5, 5), StatusLineKind::notice,
         PassCause::behindAnswer, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        access.state().setStatus(row.before, row.kind);
        QSignalSpy written(&coordinator, &InboxCoordinator::statusWritten);
        QCoro::waitFor(coordinator.refresh(T.addingSeconds(1), true, row.cause));
        EXPECT_EQ(coordinator.status(), row.kept ? row.before : statusLine(0, 0));
        EXPECT_EQ(written.count(), row.kept ? 0 : 1);
    }
    // Once counts the user asked for replaced it, no answer stands.
    access.state().setStatus(answer);
    pass(2);
    access.state().setStatus(statusLine(5, 5), StatusLineKind::notice);
    QCoro::waitFor(coordinator.refresh(T.addingSeconds(3), true, PassCause::own));
    EXPECT_EQ(coordinator.status(), statusLine(0, 0));
}

// Watching asks for a pass while an operation runs (the file an undo put
// back): the pass deferred behind it leaves the operation's answer as it is.
TEST_F(ScanSerializationTest, ThePassDeferredBehindAnOperationLeavesItsAnswerStanding) {
    addFolder("Eingang");
    pass(-30);
    const std::string answer = "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Die Datei wurde ver\u00E4ndert.";
    const int before = passCount();
    {
        OperationSequence operation(coordinator);
        ASSERT_TRUE(operation);
        auto request = coordinator.refresh(support::Date::now(), false, PassCause::own);
        EXPECT_TRUE(request.isReady());
        EXPECT_TRUE(coordinator.pendingRefresh());
        operation.closeWith(answer);
    }
    ASSERT_TRUE(runEventsUntil([&] { return passCount() == before + 1 && idle(); }, 10s));
    EXPECT_EQ(coordinator.status(), answer);
    EXPECT_FALSE(coordinator.pendingRefresh());
}

// Watching sees a file arrive in the inbox, as it sees the file an undo put
// back, and takes it in once it settled: neither the watch pass nor its
// follow-up takes the answer's place.
TEST_F(ScanSerializationTest, TheWatchPassAndItsFollowUpLeaveTheAnswerStanding) {
    addFolder("Eingang");
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(coordinator.isWatching());
    const std::string answer = "Ablage r\u00FCckg\u00E4ngig gemacht.";
    access.state().setStatus(answer);
    const int before = passCount();
    writePDF("Eingang/a.pdf", -60);
    ASSERT_TRUE(runEventsUntil([&] { return coordinator.actionableCount() == 1 && idle(); }, 15s));
    EXPECT_GE(passCount(), before + 2);
    EXPECT_EQ(coordinator.status(), answer);
    stopAndSettle(coordinator);
}

// Each tick of the watch timer runs a pass of the coordinator's own: its
// counts take the place of earlier counts, never of an answer, which would
// otherwise last no longer than a minute.
TEST_F(ScanSerializationTest, TheWatchTimersPassLeavesAnAnswerStanding) {
    FakeWatch watch;
    access.setWatchEnvironment(watch.environment());
    addFolder("Eingang");
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(coordinator.isWatching());
    const std::string answer = "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Die Datei wurde ver\u00E4ndert.";
    struct Case {
        const char* name;
        std::string before;
        StatusLineKind kind;
        bool kept;
    };
    const Case cases[] = {
        {"earlier counts", statusLine(5, 5), StatusLineKind::notice, false},
        {"an answer", answer, StatusLineKind::answer, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        access.state().setStatus(row.before, row.kind);
        const int before = passCount();
        ASSERT_TRUE(watch.clock->sleeping());
        watch.clock->fire();
        ASSERT_TRUE(
            runEventsUntil([&] { return passCount() == before + 1 && idle() && watch.clock->sleeping(); }, 10s));
        EXPECT_EQ(coordinator.status(), row.kept ? row.before : statusLine(0, 0));
    }
    stopAndSettle(coordinator);
}

TEST_F(ScanSerializationTest, APauseInsideAnIntakeDropsItsItemAndEndsWithoutStatusOrFollowUp) {
    addFolder("Eingang");
    pass(-30);
    writePDF("Eingang/b.pdf", -60);
    pass(0);
    // Seen first by the next pass: not settled, so that pass wants a
    // follow-up before it reaches b.pdf's intake.
    writePDF("Eingang/a.pdf", -60, invoicePDF("a"));
    access.startWatching();
    access.setStatus("vorher");
    atFirst(InboxCoordinator::ScanStep::intakeRead, [this] { access.advanceGeneration(); });
    pass(2.1);
    EXPECT_EQ(requireItem("Eingang/a.pdf").reason, kWaitingReason);
    const LibraryItem b = requireItem("Eingang/b.pdf");
    EXPECT_EQ(b.state, LibraryItemState::waiting);
    EXPECT_FALSE(b.fingerprint);
    EXPECT_EQ(coordinator.status(), "vorher");
    EXPECT_FALSE(access.settleTask());
}

// A pause while the pass waits for a folder's inventory, or for the reload
// after its baseline: the pass ends when the step returns, without a note
// for the folder, a status line or any write of the per-file rules.
TEST_F(ScanSerializationTest, APauseDuringAnInventoryOrTheBaselineEndsThePassWithoutANote) {
    // Pauses when the inventory opens the folder.
    struct PausingInventory : support::SystemCalls {
        std::string folder;
        mutable std::function<void()> pause;
        int openAt(int parent, const char* name, int flags, unsigned mode) const override {
            // Only the inventory's thread opens the folder.
            if ((flags & O_DIRECTORY) != 0 && support::testing::pathAt(parent, name) == folder && pause)
                std::exchange(pause, {})();
            return SystemCalls::openAt(parent, name, flags, mode);
        }
    } inventory;
    inventory.folder = path("Eingang");
    support::ScopedSystemCalls inventoryCalls(inventory);
    const LibraryRoot inbox = addFolder("Eingang");
    writePDF("Eingang/a.pdf", -60);
    access.setStatus("vorher");

    inventory.pause = [this] { onMainThread([this] { access.advanceGeneration(); }); };
    pass(0);
    EXPECT_EQ(note(inbox), "");
    EXPECT_TRUE(storedItems().empty());
    EXPECT_EQ(coordinator.status(), "vorher");

    atFirst(InboxCoordinator::ScanStep::baselineItemWritten, [this] { access.advanceGeneration(); });
    pass(1);
    EXPECT_EQ(note(inbox), "");
    EXPECT_EQ(requireItem("Eingang/a.pdf").reason, "Vor Beginn der Beobachtung vorhanden");
    EXPECT_EQ(coordinator.status(), "vorher");
}

TEST_F(ScanSerializationTest, ThePassThatLeavesFilesSettlingSchedulesOneFollowUpWhileWatching) {
    addFolder("Eingang");
    pass(-30);
    writePDF("Eingang/a.pdf", -60);

    // Paused: nothing follows up.
    pass(0);
    EXPECT_TRUE(coordinator.lastPassLeftovers().unsettled);
    EXPECT_FALSE(access.settleTask());

    access.startWatching();
    writePDF("Eingang/b.pdf", -60, invoicePDF("b"));
    pass(0.5);
    ASSERT_TRUE(access.settleTask());
    const TaskHandle first = *access.settleTask();
    writePDF("Eingang/c.pdf", -60, invoicePDF("c"));
    pass(1);
    ASSERT_TRUE(access.settleTask());
    EXPECT_TRUE(first.isCancelled());
    EXPECT_FALSE(access.settleTask()->isCancelled());

    // The waiting follow-up ends on its cancellation; let it, before the
    // coordinator goes with the test.
    TaskHandle last = *access.settleTask();
    last.cancel();
    runEventsFor(std::chrono::milliseconds(200));
}

// The follow-up runs on the real clock: two seconds after the pass, an
// inbox pass takes the settled file in.
TEST_F(ScanSerializationTest, TheFollowUpTakesTheSettledFileInTwoSecondsLater) {
    addFolder("Eingang");
    auto baseline = coordinator.refresh(support::Date::now(), true);
    QCoro::waitFor(baseline);
    writePDF("Eingang/a.pdf", -60);
    access.startWatching();
    auto first = coordinator.refresh(support::Date::now(), true);
    QCoro::waitFor(first);
    ASSERT_EQ(requireItem("Eingang/a.pdf").state, LibraryItemState::waiting);
    ASSERT_TRUE(runEventsUntil([&] { return coordinator.actionableCount() == 1 && idle(); }, 15s));
    EXPECT_EQ(requireItem("Eingang/a.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(coordinator.status(), statusLine(1, 0));
}

TEST_F(ScanSerializationTest, APauseDuringTheWaitPreventsTheFollowUp) {
    addFolder("Eingang");
    pass(-30);
    writePDF("Eingang/a.pdf", -60);
    access.startWatching();
    pass(0);
    ASSERT_TRUE(access.settleTask());
    const int before = passCount();
    access.advanceGeneration();
    runEventsFor(3s);
    EXPECT_EQ(passCount(), before);
    EXPECT_EQ(requireItem("Eingang/a.pdf").state, LibraryItemState::waiting);
}

}  // namespace
}  // namespace vaderuzuze
