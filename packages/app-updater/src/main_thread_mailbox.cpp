/*
 * Keeps posted calls in a queue and runs them, in order, on the mailbox's own thread.
 */
#include "main_thread_mailbox.hpp"

#include <utility>

namespace app_updater {

void MainThreadMailbox::post(std::function<void()> call) {
    {
        const std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void MainThreadMailbox::deliver() {
    std::deque<std::function<void()>> waiting;
    {
        const std::lock_guard guard(lock_);
        // Emptied in one go, so calls run outside the lock and may post again.
        waiting.swap(calls_);
    }
    for (auto& call : waiting) call();
}

}  // namespace app_updater
