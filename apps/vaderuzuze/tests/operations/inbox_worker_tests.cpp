/*
 * Exercises onInboxWorker, which runs a closure on another thread and brings its value or
 * exception back to the awaiting coroutine on the main thread, and the scope that switches a
 * thread's materialization policy off. Small coroutines record what they see on both sides of the
 * co_await, and the tests drive them with QCoro::waitFor, whose event loop lets the main thread
 * take the resumption.
 */
#include "coordinator/operations/inbox_worker.hpp"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;

// Needs a live QCoreApplication, because instance() is dereferenced.
bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

struct WorkerRun {
    std::thread::id closureThread;
    bool policyOffInside = false;
    std::string value;
    bool resumedOnMainThread = false;
};

QCoro::Task<WorkerRun> runOneWorker() {
    WorkerRun run;
    auto work = [&run] {
        run.closureThread = std::this_thread::get_id();
        // The policy belongs to the thread, so it has to be read inside the closure; after the
        // co_await the main thread's setting would be seen.
        run.policyOffInside = threadMaterializationPolicy() == MaterializationPolicy::off;
        return std::string("Rechnung.pdf");
    };
    run.value = co_await onInboxWorker(work);
    run.resumedOnMainThread = onMainThread();
    co_return run;
}

TEST(InboxWorkerTest, RunsOnItsOwnThreadAndHandsTheValueBackOnTheMainThread) {
    WorkerRun run = QCoro::waitFor(runOneWorker());
    EXPECT_EQ(run.value, "Rechnung.pdf");
    EXPECT_NE(run.closureThread, std::this_thread::get_id());
    EXPECT_TRUE(run.policyOffInside);
    EXPECT_TRUE(run.resumedOnMainThread);
    EXPECT_EQ(threadMaterializationPolicy(), MaterializationPolicy::standard);
}

QCoro::Task<std::string> failingWorker(bool& resumedOnMainThread) {
    try {
        auto work = []() -> void { throw support::CancellationError(); };
        co_await onInboxWorker(work);
    } catch (const support::CancellationError& error) {
        resumedOnMainThread = onMainThread();
        co_return error.domain();
    }
    // Reached when the co_await did not throw; the text then fails the comparison with the
    // cancellation domain.
    co_return "no error";
}

TEST(InboxWorkerTest, RaisesTheClosuresErrorInTheCaller) {
    bool resumedOnMainThread = false;
    EXPECT_EQ(QCoro::waitFor(failingWorker(resumedOnMainThread)), support::kCancellationDomain);
    EXPECT_TRUE(resumedOnMainThread);
}

// Both closures wait here for each other; only overlapping calls meet.
class Meeting {
public:
    // The first arrival counts 1 and sleeps, which frees the mutex for the second; that one counts
    // 2, and the condition holds for both. Were the calls run one after the other, the first would
    // give up after ten seconds and return false.
    bool arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 10s, [this] { return arrived_ >= 2; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

QCoro::Task<bool> meet(Meeting& meeting) {
    auto work = [&meeting] { return meeting.arriveAndWait(); };
    co_return co_await onInboxWorker(work);
}

TEST(InboxWorkerTest, TwoCallsRunAtTheSameTime) {
    Meeting meeting;
    // QCoro tasks start when called, so both closures are handed over before the first waitFor
    // blocks.
    auto first = meet(meeting);
    auto second = meet(meeting);
    EXPECT_TRUE(QCoro::waitFor(first));
    EXPECT_TRUE(QCoro::waitFor(second));
}

// A closure written into the co_await expression would be destroyed twice
// by GCC 12; only named closures are accepted.
template <typename Closure>
concept AcceptedByTheWorker = requires(Closure&& closure) { onInboxWorker(std::forward<Closure>(closure)); };
using SomeClosure = decltype([] { return 1; });
static_assert(AcceptedByTheWorker<SomeClosure&>);
static_assert(AcceptedByTheWorker<const SomeClosure&>);
// A plain type forwards as an rvalue, just as a closure written in place would.
static_assert(!AcceptedByTheWorker<SomeClosure>);

TEST(InboxWorkerTest, TheMaterializationScopeRestoresThePreviousSettingAlsoWhenNestedAndFailing) {
    EXPECT_EQ(threadMaterializationPolicy(), MaterializationPolicy::standard);
    auto policyAfterInnerFailure = InboxInventory::withoutMaterializing([] {
        try {
            InboxInventory::withoutMaterializing([]() -> int {
                throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);
            });
        } catch (const support::Error& error) {
            EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadCorruptFile));
        }
        return threadMaterializationPolicy();
    });
    // The inner scope was entered with the policy already off, so it must put back off and not the
    // standard setting, even when left by an exception.
    EXPECT_EQ(policyAfterInnerFailure, MaterializationPolicy::off);
    EXPECT_EQ(threadMaterializationPolicy(), MaterializationPolicy::standard);
}

}  // namespace
}  // namespace vaderuzuze
