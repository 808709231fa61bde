#include <QSignalSpy>

#include <gtest/gtest.h>

#include <coroutine>
#include <string>
#include <utility>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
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
        if (waiter_) std::exchange(waiter_, {}).resume();
    }

private:
    bool opened_ = false;
    std::coroutine_handle<> waiter_;
};

// An operation under the guard: claims busy, waits, finishes.
QCoro::Task<> longOperation(InboxCoordinator& coordinator, Gate& gate) {
    InboxCoordinatorTesting(coordinator).claimBusy();
    co_await gate;
    coordinator.finishWork();
}

// A user decision as manual filing makes one.
QCoro::Task<bool> decision(InboxCoordinator& coordinator, UUID item, Gate& gate,
                           std::vector<std::string>& log, std::string name,
                           CancellationFlag cancellation = {}) {
    const bool granted = co_await coordinator.waitForDecisionSlot(item, cancellation);
    if (!granted) co_return false;
    log.push_back(name + " begins");
    InboxCoordinatorTesting(coordinator).claimBusy();
    co_await gate;
    log.push_back(name + " ends");
    coordinator.finishWork();
    coordinator.releaseDecisionSlot(item);
    co_return true;
}

class OperationGuardTest : public ::testing::Test {
protected:
    OperationGuardTest() : access(coordinator) { access.startWatching(); }

    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    std::vector<std::string> log;
};

TEST_F(OperationGuardTest, DecisionsRunOneAtATimeInParkingOrderAndHoldBackTheAutomaticTurn) {
    Gate scanGate, firstGate, secondGate;
    const UUID firstItem = UUID::random(), secondItem = UUID::random();
    auto scan = longOperation(coordinator, scanGate);
    auto first = decision(coordinator, firstItem, firstGate, log, "first");
    auto second = decision(coordinator, secondItem, secondGate, log, "second");
    EXPECT_EQ(coordinator.idleWaiterCount(), 2u);
    EXPECT_EQ(coordinator.pendingDecisions(), (std::set<UUID>{firstItem, secondItem}));

    scanGate.open();
    // Resumption happens in a later turn, never inside the finish step.
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(coordinator.busy());
    drainPostedEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins"}));
    EXPECT_EQ(coordinator.decisionOwner(), firstItem);
    EXPECT_EQ(coordinator.idleWaiterCount(), 1u);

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
    auto parked = decision(coordinator, item, gate, log, "parked", cancellation);
    QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);

    cancellation.cancel();
    drainPostedEvents();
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
    coordinator.finishWork();
    EXPECT_EQ(access.followUpTurnsRun(), 0);  // started, not yet run
    drainPostedEvents();
    EXPECT_EQ(access.followUpTurnsRun(), 1);

    coordinator.finishWork();
    access.advanceGeneration();
    drainPostedEvents();
    EXPECT_EQ(access.followUpTurnsRun(), 1);

    InboxCoordinator notWatching;
    InboxCoordinatorTesting notWatchingAccess(notWatching);
    notWatching.finishWork();
    drainPostedEvents();
    EXPECT_EQ(notWatchingAccess.followUpTurnsRun(), 0);
}

TEST_F(OperationGuardTest, ReleasingAnItemThatIsNotPendingOnlyRunsTheFinishStep) {
    QSignalSpy pending(&coordinator, &InboxCoordinator::pendingDecisionsChanged);
    coordinator.releaseDecisionSlot(UUID::random());
    drainPostedEvents();
    EXPECT_EQ(pending.count(), 0);
    EXPECT_EQ(access.followUpTurnsRun(), 1);

    access.claimBusy();
    coordinator.releaseDecisionSlot(UUID::random());
    drainPostedEvents();
    EXPECT_TRUE(coordinator.busy());
    EXPECT_EQ(access.followUpTurnsRun(), 1);
    coordinator.finishWork();
    drainPostedEvents();
}

// With a library, requests for scans take part in the guard.
class ScanRequestTest : public ::testing::Test {
protected:
    ScanRequestTest() : coordinator(library.store), access(coordinator), passes(&coordinator, &InboxCoordinator::isScanningChanged) {
        access.startWatching();
    }

    // Each pass raises and lowers isScanning once.
    int passCount() const { return static_cast<int>(passes.count()) / 2; }
    bool idle() const { return !coordinator.busy() && !coordinator.isScanning(); }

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
    auto request = coordinator.refresh(support::Date::now(), false);
    EXPECT_TRUE(coordinator.pendingRefresh());

    longGate.open();
    drainPostedEvents();
    firstGate.open();
    drainPostedEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins", "first ends", "second begins"}));
    EXPECT_EQ(passCount(), 0);
    EXPECT_EQ(access.followUpTurnsRun(), 0);
    EXPECT_TRUE(coordinator.pendingRefresh());

    secondGate.open();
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
    access.advanceGeneration();
    drainPostedEvents();
    EXPECT_EQ(passCount(), 0);
    EXPECT_FALSE(coordinator.pendingRefresh());
    EXPECT_FALSE(coordinator.busy());
}

}  // namespace
}  // namespace vaderuzuze
