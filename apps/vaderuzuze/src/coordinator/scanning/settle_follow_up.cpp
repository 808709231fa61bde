// While files are still settling, a pass asks for one more inbox pass two
// seconds later. At most one such follow-up waits: a later pass replaces
// it, and stop() cancels it.
#include <QMetaObject>

#include <chrono>

#include "coordinator/operations/cancellable_sleep.hpp"
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {
namespace {

constexpr std::chrono::milliseconds kSettleFollowUpDelay{2000};

}  // namespace

void InboxCoordinator::scheduleSettleFollowUp(std::int64_t generation) {
    if (settleTask_) settleTask_->cancel();
    TaskHandle handle;
    settleTask_ = handle;
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<InboxCoordinator>(this), generation, cancellation = handle.cancellation] {
            runSettleFollowUp(self, generation, cancellation);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> InboxCoordinator::runSettleFollowUp(QPointer<InboxCoordinator> self, std::int64_t generation,
                                                  CancellationFlag cancellation) {
    auto sleeping = sleepUnlessCancelled(kSettleFollowUpDelay, cancellation);
    const bool slept = co_await sleeping;
    if (!slept || !self || cancellation.isCancelled()) co_return;
    if (self->scanGeneration_ != generation) co_return;
    co_await self->refresh(support::Date::now(), false, PassCause::own);
}

}  // namespace vaderuzuze
