// The coordinator runs one operation at a time. Each claims `busy` in the
// same main-thread step as its guard (QCoro tasks run eagerly up to their
// first suspension, so no other task can slip in between) through
// OperationSequence, which runs the finish step on every way out. User
// decisions pass one at a time through the decision slot.
#include <QMetaObject>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/watching/inbox_observer.hpp"

namespace vaderuzuze {

void InboxCoordinator::finishWork() {
    state_.setBusy(false);

    // Parked decisions resume in a later turn, in the order they parked;
    // none of them runs inside this step.
    auto waiters = std::exchange(idleWaiters_, {});
    for (auto waiter : waiters)
        QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);

    if (!state_.pendingDecisions().empty()) return;

    if (pendingRefresh_) {
        pendingRefresh_ = false;
        QMetaObject::invokeMethod(
            this, [self = QPointer<InboxCoordinator>(this), generation = scanGeneration_] {
                runDeferredScan(self, generation);
            },
            Qt::QueuedConnection);
        return;
    }

    if (observer_) {
        QMetaObject::invokeMethod(
            this, [self = QPointer<InboxCoordinator>(this), generation = scanGeneration_] {
                runFollowUpTurn(self, generation);
            },
            Qt::QueuedConnection);
    }
}

// Whatever the deferred request asked for, the deferred scan covers every
// folder.
QCoro::Task<> InboxCoordinator::runDeferredScan(QPointer<InboxCoordinator> self,
                                                std::int64_t generation) {
    if (!self || self->scanGeneration_ != generation) co_return;
    co_await self->refresh(support::Date::now(), true, PassCause::own);
}

QCoro::Task<> InboxCoordinator::runFollowUpTurn(QPointer<InboxCoordinator> self,
                                                std::int64_t generation) {
    if (!self || self->scanGeneration_ != generation) co_return;
    ++self->followUpTurnsRun_;
    co_await self->runAuthorizedRoutine();
    if (!self || self->scanGeneration_ != generation || !self->observer_) co_return;
    self->runConsentedAnalysis();
}

QCoro::Task<bool> InboxCoordinator::waitForDecisionSlot(support::UUID id,
                                                        CancellationFlag cancellation) {
    const bool alreadyPending = state_.pendingDecisions().count(id) != 0;
    state_.insertPendingDecision(id);
    if (alreadyPending) co_return false;

    // Resumed callers test again in parking order; the first that finds the
    // slot free takes it and the others park behind it.
    while (state_.busy() || decisionOwner_) co_await IdleWaiter{this};

    // A cancelled caller notices only here, once a finish step woke it.
    if (cancellation.isCancelled()) {
        releaseDecisionSlot(id);
        co_return false;
    }
    decisionOwner_ = id;
    co_return true;
}

void InboxCoordinator::releaseDecisionSlot(support::UUID id) {
    state_.removePendingDecision(id);
    if (decisionOwner_ == id) decisionOwner_.reset();
    OperationSequence::finishReleasedDecision(*this);
}

}  // namespace vaderuzuze
