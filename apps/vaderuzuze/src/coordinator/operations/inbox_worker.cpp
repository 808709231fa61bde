#include "coordinator/operations/inbox_worker.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace vaderuzuze::detail {

void startInboxWorkerThread(std::function<void()> body, std::coroutine_handle<> caller) {
    std::thread([body = std::move(body), caller] {
        body();
        // Without an application object the process is ending and no event
        // loop will resume anybody.
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [caller] { caller.resume(); },
                                      Qt::QueuedConnection);
    }).detach();
}

}  // namespace vaderuzuze::detail
