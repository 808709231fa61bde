/*
 * Tests how InboxCoordinator keeps operations from overlapping. An OperationSequence claims busy
 * when built and runs the finish step when destroyed; user decisions park until the guard is free,
 * and scan requests made meanwhile are deferred. Parked decisions come first, then a deferred
 * scan, then the automatic turn. The tests hold coroutines at a Gate to fix the moment an
 * operation ends, and drain posted events because the finish step hands on work in a later event
 * loop turn.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <coroutine>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "event_loop.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"

namespace vaderuzuze {
namespace {

using support::UUID;
using namespace std::chrono_literals;
using testing::drainPostedEvents;
using testing::runEventsUntil;

// Holds an operation at its suspension until the test opens it, as a long
// worker step would.
class Gate {
public:
    // The awaiter leaves the caller's handle in the gate, or does not suspend when the gate is
    // already open. There is room for one handle, so a second coroutine suspending on the same
    // gate would displace the first.
    auto operator co_await() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const noexcept { return gate.opened_; }
            void await_suspend(std::coroutine_handle<> caller) noexcept { gate.waiter_ = caller; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
    void open() {
        opened_ = true;
        // The handle is taken out before resuming, so a repeated open() cannot resume it again.
        // The operation continues inside this call, up to its next suspension or its end.
        if (waiter_) std::exchange(waiter_, {}).resume();
    }

private:
    bool opened_ = false;
    std::coroutine_handle<> waiter_;
};

// An operation under the guard: claims busy, waits, finishes.
QCoro::Task<> longOperation(InboxCoordinator& coordinator, Gate& gate) {
    // The task starts on call, so busy is claimed before longOperation returns to the test. The
    // guard lives in the coroutine frame and is destroyed once the gate has opened.
    OperationSequence operation(coordinator);
    co_await gate;
}

// A user decision as manual filing makes one.
QCoro::Task<bool> decision(InboxCoordinator& coordinator, UUID item, Gate& gate,
                           std::vector<std::string>& log, std::string name,
                           CancellationFlag cancellation = {}) {
    const bool granted = co_await coordinator.waitForDecisionSlot(item, cancellation);
    // A refused decision must leave without releasing: slots are released by item, and a duplicate
    // would give up the entry that the first decision still holds.
    if (!granted) co_return false;
    {
        log.push_back(name + " begins");
        // The inner block ends the operation before the slot is released. Its finish step
        // therefore still finds this decision pending and does not start the automatic turn; that
        // is left to the release below.
        OperationSequence operation(coordinator);
        co_await gate;
        log.push_back(name + " ends");
    }
    coordinator.releaseDecisionSlot(item);
    co_return true;
}

// An operation that does nothing: only its finish step runs.
void runFinishStep(InboxCoordinator& coordinator) { OperationSequence operation(coordinator); }

class OperationGuardTest : public ::testing::Test {
protected:
    OperationGuardTest() : access(coordinator) { access.startWatching(); }

    // Declared before access, which is built on it and must be destroyed first.
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    std::vector<std::string> log;
};

TEST_F(OperationGuardTest, DecisionsRunOneAtATimeInParkingOrderAndHoldBackTheAutomaticTurn) {
    Gate scanGate, firstGate, secondGate;
    const UUID firstItem = UUID::random(), secondItem = UUID::random();
    // The scan holds busy from here on, so both decisions below park, in the order of their calls.
    auto scan = longOperation(coordinator, scanGate);
    auto first = decision(coordinator, firstItem, firstGate, log, "first");
    auto second = decision(coordinator, secondItem, secondGate, log, "second");
    EXPECT_EQ(coordinator.idleWaiterCount(), 2u);
    EXPECT_EQ(coordinator.pendingDecisions(), (std::set<UUID>{firstItem, secondItem}));

    scanGate.open();
    // Resumption happens in a later turn, never inside the finish step.
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(coordinator.busy());
    // One finish step wakes one decision: the waiters drop from two to one, and the second stays
    // parked although busy was false for a moment.
    drainPostedEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins"}));
    EXPECT_EQ(coordinator.decisionOwner(), firstItem);
    EXPECT_EQ(coordinator.idleWaiterCount(), 1u);

    // Runs the first decision to its end within open(), including the release; the second begins
    // when the posted events are drained.
    firstGate.open();
    drainPostedEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins", "first ends", "second begins"}));
    EXPECT_EQ(access.followUpTurnsRun(), 0);

    secondGate.open();
    drainPostedEvents();
    EXPECT_TRUE(first.isReady() && second.isReady());
    EXPECT_TRUE(QCoro::waitFor(first));
    EXPECT_TRUE(QCoro::waitFor(second));
    EXPECT_TRUE(coordinator.pendingDecisions().empty());
    EXPECT_FALSE(coordinator.decisionOwner());
    // Only the last release gives the automatic work its turn.
    EXPECT_EQ(access.followUpTurnsRun(), 1);
}

TEST_F(OperationGuardTest, ASecondDecisionForTheSameItemIsRefusedAtOnce) {
    Gate scanGate, gate, otherGate;
    const UUID item = UUID::random();
    auto scan = longOperation(coordinator, scanGate);
    auto first = decision(coordinator, item, gate, log, "first");
    auto again = decision(coordinator, item, otherGate, log, "again");
    // The refusal does not wait for the guard: the scan is still running, yet the task is already
    // finished.
    ASSERT_TRUE(again.isReady());
    EXPECT_FALSE(QCoro::waitFor(again));
    EXPECT_EQ(coordinator.pendingDecisions(), std::set<UUID>{item});

    scanGate.open();
    drainPostedEvents();
    gate.open();
    EXPECT_TRUE(QCoro::waitFor(first));
    EXPECT_EQ(log, (std::vector<std::string>{"first begins", "first ends"}));
}

TEST_F(OperationGuardTest, ACancelledParkedDecisionGivesUpOnlyAfterTheNextFinishStep) {
    Gate scanGate, gate;
    const UUID item = UUID::random();
    CancellationFlag cancellation;
    auto scan = longOperation(coordinator, scanGate);
    // The flag is passed by value, and the test cancels its own copy later, so copies must share
    // one state.
    auto parked = decision(coordinator, item, gate, log, "parked", cancellation);
    // Attached after the scan has claimed busy, so it misses that rise. The single change expected
    // below is the scan's end; a cancelled decision never claims busy.
    QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);

    cancellation.cancel();
    drainPostedEvents();
    // Cancelling alone does not wake a parked decision; it stays pending until a finish step
    // reaches it.
    EXPECT_FALSE(parked.isReady());
    EXPECT_EQ(coordinator.pendingDecisions(), std::set<UUID>{item});

    scanGate.open();
    drainPostedEvents();
    ASSERT_TRUE(parked.isReady());
    EXPECT_FALSE(QCoro::waitFor(parked));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(coordinator.pendingDecisions().empty());
    EXPECT_EQ(busy.count(), 1);
    // The release ran a finish step with no decision left: the automatic turn.
    EXPECT_EQ(access.followUpTurnsRun(), 1);
}

TEST_F(OperationGuardTest, TheAutomaticTurnRunsOnlyWhileWatchingAndForTheCurrentGeneration) {
    runFinishStep(coordinator);
    EXPECT_EQ(access.followUpTurnsRun(), 0);  // started, not yet run
    drainPostedEvents();
    EXPECT_EQ(access.followUpTurnsRun(), 1);

    runFinishStep(coordinator);
    // The turn was already started for the old generation. When it comes up in the drain it no
    // longer matches and is dropped, so the count stays at 1.
    access.advanceGeneration();
    drainPostedEvents();
    EXPECT_EQ(access.followUpTurnsRun(), 1);

    InboxCoordinator notWatching;
    InboxCoordinatorTesting notWatchingAccess(notWatching);
    runFinishStep(notWatching);
    drainPostedEvents();
    EXPECT_EQ(notWatchingAccess.followUpTurnsRun(), 0);
}

TEST_F(OperationGuardTest, ReleasingAnItemThatIsNotPendingOnlyRunsTheFinishStep) {
    QSignalSpy pending(&coordinator, &InboxCoordinator::pendingDecisionsChanged);
    coordinator.releaseDecisionSlot(UUID::random());
    drainPostedEvents();
    EXPECT_EQ(pending.count(), 0);
    EXPECT_EQ(access.followUpTurnsRun(), 1);

    // The optional holds the guard without a coroutine and lets reset() end the operation at a
    // chosen point.
    std::optional<OperationSequence> running(std::in_place, coordinator);
    coordinator.releaseDecisionSlot(UUID::random());
    drainPostedEvents();
    // A release while another operation runs must neither clear its busy state nor start the
    // automatic turn.
    EXPECT_TRUE(coordinator.busy());
    EXPECT_EQ(access.followUpTurnsRun(), 1);
    running.reset();
    // Lets the turn started by the reset run while the fixture still exists.
    drainPostedEvents();
}

// Every way out of an operation ends the same: busy false, the closing
// status line (or the one before, when the operation gave none) and one
// finish step.
enum class Exit { throws, cancelled, returnsEarly, returnsEarlyWithoutStatus, completes };

QCoro::Task<> operationEndingBy(InboxCoordinator& coordinator, Gate& gate, Exit exit,
                                CancellationFlag cancellation) {
    OperationSequence operation(coordinator);
    // A sequence built while another holds the guard tests false. Leaving before closeWith keeps
    // the refused operation from touching the status.
    if (!operation) co_return;
    // The unfinished text is set before the first suspension, so a throw, a cancellation or an
    // early return closes with it; the call at the end replaces it on success.
    if (exit != Exit::returnsEarlyWithoutStatus) operation.closeWith("nicht abgeschlossen");
    co_await gate;
    if (exit == Exit::throws) throw std::runtime_error("Lesefehler");
    if (cancellation.isCancelled()) co_return;
    if (exit == Exit::returnsEarly || exit == Exit::returnsEarlyWithoutStatus) co_return;
    operation.closeWith("abgeschlossen");
}

// True when awaiting the finished task throws its failure on.
QCoro::Task<bool> rethrows(QCoro::Task<>& task) {
    bool thrown = false;
    try {
        co_await task;
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    co_return thrown;
}

TEST_F(OperationGuardTest, EveryWayOutOfAnOperationClearsBusyWritesTheClosingStatusAndFinishesOnce) {
    struct Case {
        Exit exit;
        std::string status;
    };
    const std::vector<Case> cases{
        {Exit::throws, "nicht abgeschlossen"},
        {Exit::cancelled, "nicht abgeschlossen"},
        {Exit::returnsEarly, "nicht abgeschlossen"},
        {Exit::returnsEarlyWithoutStatus, "vorher"},
        {Exit::completes, "abgeschlossen"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.exit));
        // A coordinator per row starts the signal and turn counts at zero.
        InboxCoordinator own;
        InboxCoordinatorTesting ownAccess(own);
        ownAccess.startWatching();
        ownAccess.setStatus("vorher");
        QSignalSpy busy(&own, &InboxCoordinator::busyChanged);
        Gate gate;
        CancellationFlag cancellation;

        auto operation = operationEndingBy(own, gate, row.exit, cancellation);
        EXPECT_TRUE(own.busy());
        // A second operation in the same step finds the guard taken and
        // changes nothing.
        auto refused = operationEndingBy(own, gate, Exit::completes, {});
        // The refused call returned before awaiting the gate, so the first operation's handle is
        // still the one stored there.
        EXPECT_TRUE(refused.isReady());
        EXPECT_EQ(own.status(), "vorher");

        if (row.exit == Exit::cancelled) cancellation.cancel();
        gate.open();
        ASSERT_TRUE(operation.isReady());
        if (row.exit == Exit::throws) {
            auto caught = rethrows(operation);
            ASSERT_TRUE(caught.isReady());
            EXPECT_TRUE(QCoro::waitFor(caught));
        }
        EXPECT_FALSE(own.busy());
        // One rise and one fall; the refused operation adds neither.
        EXPECT_EQ(busy.count(), 2);
        EXPECT_EQ(own.status(), row.status);
        drainPostedEvents();
        EXPECT_EQ(ownAccess.followUpTurnsRun(), 1);
    }
}

// With a library, requests for scans take part in the guard.
class ScanRequestTest : public ::testing::Test {
protected:
    ScanRequestTest() : coordinator(library.store, std::nullopt, library.compressionNamespace), access(coordinator), passes(&coordinator, &InboxCoordinator::isScanningChanged) {
        access.startWatching();
    }

    // Each pass raises and lowers isScanning once.
    int passCount() const { return static_cast<int>(passes.count()) / 2; }
    bool idle() const { return !coordinator.busy() && !coordinator.isScanning(); }

    // The library comes first because the coordinator is built from its store, and passes comes
    // after the coordinator whose signal it records.
    testing::TemporaryLibrary library;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    QSignalSpy passes;
    std::vector<std::string> log;
};

TEST_F(ScanRequestTest, ASecondRequestInTheSameStepOnlyMarksTheDeferredScan) {
    auto first = coordinator.refresh(support::Date::now(), false);
    EXPECT_TRUE(coordinator.busy());
    auto second = coordinator.refresh(support::Date::now(), false);
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(coordinator.pendingRefresh());

    // A running second pass has signalled three times, and 3 / 2 still gives 1. The idle check
    // also waits for busy to clear after the last signal.
    ASSERT_TRUE(runEventsUntil([&] { return passCount() == 2 && idle(); }, 10s));
    EXPECT_FALSE(coordinator.pendingRefresh());
    EXPECT_EQ(coordinator.status(), "0 zu pr\u00FCfen \u00B7 0 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    // After the deferred scan the automatic turn follows; no third pass.
    ASSERT_TRUE(runEventsUntil([&] { return access.followUpTurnsRun() == 1; }, 10s));
    drainPostedEvents();
    EXPECT_EQ(passCount(), 2);
}

TEST_F(ScanRequestTest, AScanRequestedDuringDecisionsRunsOnceAfterTheLastRelease) {
    Gate longGate, firstGate, secondGate;
    const UUID firstItem = UUID::random(), secondItem = UUID::random();
    auto operation = longOperation(coordinator, longGate);
    auto first = decision(coordinator, firstItem, firstGate, log, "first");
    auto second = decision(coordinator, secondItem, secondGate, log, "second");
    // Returns with a mark instead of a scan, since the guard is taken.
    auto request = coordinator.refresh(support::Date::now(), false);
    EXPECT_TRUE(coordinator.pendingRefresh());

    longGate.open();
    drainPostedEvents();
    firstGate.open();
    drainPostedEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins", "first ends", "second begins"}));
    // Busy fell between the two decisions, but the deferred scan must not slip into that gap while
    // a decision is pending.
    EXPECT_EQ(passCount(), 0);
    EXPECT_EQ(access.followUpTurnsRun(), 0);
    EXPECT_TRUE(coordinator.pendingRefresh());

    secondGate.open();
    // The last release starts the deferred scan; the automatic turn is awaited separately
    // afterwards.
    ASSERT_TRUE(runEventsUntil([&] { return passCount() == 1 && idle(); }, 10s));
    ASSERT_TRUE(runEventsUntil([&] { return access.followUpTurnsRun() == 1; }, 10s));
    drainPostedEvents();
    EXPECT_EQ(passCount(), 1);
    EXPECT_FALSE(coordinator.pendingRefresh());
}

TEST_F(ScanRequestTest, ADecisionDuringAScanTakesTheSlotAndHoldsBackEverythingElse) {
    Gate gate;
    const UUID item = UUID::random();
    auto scan = coordinator.refresh(support::Date::now(), true);
    auto parked = decision(coordinator, item, gate, log, "decision");
    EXPECT_EQ(coordinator.idleWaiterCount(), 1u);

    // The log fills once the decision begins, which needs the scan to end first; hence exactly one
    // pass by then.
    ASSERT_TRUE(runEventsUntil([&] { return !log.empty(); }, 10s));
    EXPECT_EQ(passCount(), 1);
    EXPECT_EQ(coordinator.decisionOwner(), item);
    drainPostedEvents();
    EXPECT_EQ(access.followUpTurnsRun(), 0);

    gate.open();
    drainPostedEvents();
    EXPECT_EQ(access.followUpTurnsRun(), 1);
    EXPECT_EQ(passCount(), 1);
}

TEST_F(ScanRequestTest, ADeferredScanOfAnEarlierGenerationDoesNothing) {
    Gate gate;
    auto operation = longOperation(coordinator, gate);
    auto request = coordinator.refresh(support::Date::now(), true);
    gate.open();
    // The deferred scan was handed on by the finish step inside open() but has not run yet.
    // Advancing now makes it stale, and draining must leave no pass, no mark and no busy state
    // behind.
    access.advanceGeneration();
    drainPostedEvents();
    EXPECT_EQ(passCount(), 0);
    EXPECT_FALSE(coordinator.pendingRefresh());
    EXPECT_FALSE(coordinator.busy());
}

}  // namespace
}  // namespace vaderuzuze
