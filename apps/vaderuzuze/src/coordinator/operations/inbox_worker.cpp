#include "coordinator/operations/inbox_worker.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <mutex>
#include <thread>

namespace vaderuzuze::detail {
namespace {

// Finished callers travel to the main thread through this queue rather than
// inside the posted call: its lock orders the worker's writes (the outcome
// in the caller's frame) before the resume in a way every tool can see,
// where Qt's own event queue is opaque to ThreadSanitizer. Each posted call
// resumes one caller; all callers in the queue have finished their work.
std::mutex finishedLock;
std::deque<std::coroutine_handle<>> finishedCallers;

void resumeOneFinishedCaller() {
    std::coroutine_handle<> caller;
    {
        const std::lock_guard<std::mutex> guard(finishedLock);
        if (finishedCallers.empty()) return;
        caller = finishedCallers.front();
        finishedCallers.pop_front();
    }
    caller.resume();
}

}  // namespace

void startInboxWorkerThread(std::function<void()> body, std::coroutine_handle<> caller) {
    std::thread([body = std::move(body), caller] {
        body();
        // Without an application object the process is ending and no event
        // loop will resume anybody.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) return;
        {
            const std::lock_guard<std::mutex> guard(finishedLock);
            finishedCallers.push_back(caller);
        }
        QMetaObject::invokeMethod(application, &resumeOneFinishedCaller, Qt::QueuedConnection);
    }).detach();
}

}  // namespace vaderuzuze::detail
