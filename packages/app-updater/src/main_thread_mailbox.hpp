#pragma once
// Results of worker threads, handed to the main thread. The worker leaves
// its call here under a lock of ours and only rings the main thread's event
// loop; the main thread takes every waiting call under the same lock and
// runs it. So what crosses threads is ordered by our own lock, not by the
// event queue's. Calls still waiting when the mailbox goes are dropped.
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace app_updater {

class MainThreadMailbox final : public QObject {
    Q_OBJECT

public:
    // Made on the main thread.
    MainThreadMailbox() = default;

    // Any thread.
    void post(std::function<void()> call);

private slots:
    void deliver();

private:
    std::mutex lock_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace app_updater
