// Watching is the coordinator's background mode: a file-system observer on
// the enabled inbox folders, the wake-from-sleep signal and the watch timer,
// each of which starts a scan pass. stop() raises the pause generation, so
// that every task of the stopped period recognises itself as stale.
#include <QMetaObject>
#include <QVariant>

#include <mutex>
#include <utility>

#include "coordinator/filing/working_folder_sweep.hpp"
#include "coordinator/settings/app_data_folder.hpp"
#include "coordinator/settings/app_settings.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/watching/inbox_observer.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/watching/wake_source.hpp"
#include "coordinator/watching/watch_timer.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {
namespace {

const char* const kLibraryUnavailable = "Bibliothek nicht verf\u00FCgbar: ";

bool backgroundMailEnabled() {
    return appSettings().value(QString::fromLatin1(InboxCoordinator::kBackgroundMailKey), false).toBool();
}

}  // namespace

std::vector<support::FileURL> InboxCoordinator::enabledInboxFolders() const {
    std::vector<support::FileURL> folders;
    for (const auto& root : state_.roots())
        if (root.enabled && root.role == document_library::LibraryRootRole::inbox)
            folders.push_back(root.url);
    return folders;
}

QCoro::Task<> InboxCoordinator::start() {
    const std::int64_t generation = scanGeneration_;
    if (timer_) co_return;
    if (startingGeneration_ && *startingGeneration_ == generation) co_return;
    startingGeneration_ = generation;

    bool ready = true;
    if (!store_) {
        auto open = [folder = applicationDataFolder()] {
            return std::make_shared<Store>(folder.appendingPathComponent("library.sqlite"),
                                           folder.appendingPathComponent("rename-journal.json"));
        };
        std::exception_ptr failure;
        try {
            store_ = co_await onInboxWorker(open);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            state_.setStatus(kLibraryUnavailable + localizedDescription(failure));
            ready = false;
        }
        // Nothing else opens it before a restart: the user's check runs
        // this start again, once another program let go of its lock or the
        // file is back.
        libraryUnopened_ = !store_;
    }

    static bool leftoversRemoved = false;
    if (ready && !leftoversRemoved) {
        // Once per process, before any filing of it runs and before the
        // reload finishes interrupted operations: the working folders of
        // filings that were killed midway (a live filing, in any process,
        // holds its folder locked), but those an open operation still
        // takes its copies from.
        leftoversRemoved = true;
        auto removeLeftovers = [store = store_] { return removeSettledWorkingFolders(*store); };
        co_await onInboxWorker(removeLeftovers);
    }

    if (ready) {
        std::exception_ptr failure;
        try {
            co_await reload(generation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            state_.setStatus(kLibraryUnavailable + localizedDescription(failure));
            ready = false;
        }
    }
    if (ready && scanGeneration_ == generation) {
        co_await discoverSavedArchiveDestinations();
        if (scanGeneration_ == generation) {
            // Observer, wake subscription and timer, with no suspension in
            // between: the period's handlers exist together or not at all.
            observer_ = std::make_unique<InboxObserver>(
                [self = QPointer<InboxCoordinator>(this), generation] {
                    if (self) self->scheduleWatchScan(generation, false);
                },
                watchEnvironment_.addWatch);
            observer_->watch(enabledInboxFolders());

            if (!wakeSource_ && watchEnvironment_.makeWakeSource)
                wakeSource_ = watchEnvironment_.makeWakeSource();
            if (wakeSource_)
                wakeObserver_ = connect(wakeSource_.get(), &WakeSource::didWake, this,
                                        [this, generation] { scheduleWatchScan(generation, true); });

            timer_ = std::make_shared<WatchTimer>(watchEnvironment_.makeSleeper(),
                                                  watchEnvironment_.timerPeriod);
            runWatchTimer(QPointer<InboxCoordinator>(this), timer_);

            co_await refresh(support::Date::now(), true);
        }
    }

    if (startingGeneration_ && *startingGeneration_ == generation) startingGeneration_.reset();
}

void InboxCoordinator::stop() {
    // First the token: a baseline write in flight finishes before the lock
    // is had, and none of this period starts after it.
    {
        std::lock_guard<std::mutex> lock(baselineToken_->lock);
        baselineToken_->active = false;
    }
    baselineToken_ = std::make_shared<InboxBaselineToken>();
    if (analysisTask_) analysisTask_->cancel();
    ++scanGeneration_;
    pendingRefresh_ = false;
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    if (settleTask_) {
        settleTask_->cancel();
        settleTask_.reset();
    }
    if (observer_) {
        observer_->stopStream();
        observer_.reset();
    }
    if (wakeObserver_) {
        disconnect(*wakeObserver_);
        wakeObserver_.reset();
    }
}

void InboxCoordinator::scheduleWatchScan(std::int64_t generation, bool includeArchives) {
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<InboxCoordinator>(this), generation, includeArchives] {
            runWatchScan(self, generation, includeArchives);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> InboxCoordinator::runWatchScan(QPointer<InboxCoordinator> self, std::int64_t generation,
                                             bool includeArchives) {
    if (!self || !self->observer_ || self->scanGeneration_ != generation) co_return;
    self->observer_->retryUnwatchedFolders();
    co_await self->refresh(support::Date::now(), includeArchives, PassCause::own);
}

// The period runs from the end of one tick's work to the next tick, so the
// ticks drift by the time each scan and fetch take.
QCoro::Task<> InboxCoordinator::runWatchTimer(QPointer<InboxCoordinator> self,
                                              std::shared_ptr<WatchTimer> timer) {
    while (!timer->isCancelled()) {
        auto sleep = timer->sleep();
        co_await sleep;
        if (timer->isCancelled()) co_return;
        if (self) {
            ++timer->ticks;
            if (self->observer_) self->observer_->retryUnwatchedFolders();
            co_await self->refresh(support::Date::now(), false, PassCause::own);
        }
        if (timer->isCancelled()) co_return;
        if (self && !self->state_.busy() && backgroundMailEnabled()) {
            ++timer->mailFetchesAsked;
            CancellationFlag cancellation = timer->cancellation();
            co_await self->fetchMail(false, cancellation);
        }
    }
}

}  // namespace vaderuzuze
