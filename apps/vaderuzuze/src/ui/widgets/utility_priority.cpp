#include "ui/widgets/utility_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "ui/widgets/off_main_thread.hpp"

namespace vaderuzuze::ui {
namespace {

// Linux keeps a niceness per thread: this lowers the calling thread alone.
void lowerThisThread() {
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    // Failing leaves the thread at the process's priority, which is only
    // less polite, never wrong.
    (void)::setpriority(PRIO_PROCESS, thread, std::max(current, kUtilityNiceness));
}

}  // namespace

void runAtUtilityPriority(std::function<void()> work, std::function<void(std::optional<QString> failure)> done) {
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        lowerThisThread();
        auto failure = failureOf(work);
        work = nullptr;
        // Posted to the application, which outlives every screen; `done`
        // is moved along, so its captures are released on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [failure = std::move(failure), done = std::move(done)] { done(failure); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace vaderuzuze::ui
