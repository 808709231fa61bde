/*
 * Wraps work in a pool task that turns an exception into text and posts the outcome to the
 * application's event loop. The task holds the receiver only through a guarded pointer, so it
 * neither keeps it alive nor touches it on the pool thread.
 */
#include "ui/widgets/off_main_thread.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <utility>

#include "coordinator/operations/error_text.hpp"

namespace vaderuzuze::ui {

std::optional<QString> failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        return QString::fromStdString(localizedDescription(std::current_exception()));
    }
    return std::nullopt;
}

void runOffMainThread(QObject* receiver, std::function<void()> work,
                      std::function<void(std::optional<QString> failure)> done) {
    QPointer<QObject> target(receiver);
    // Mutable, because captures are otherwise const and moving `done` onwards would copy it
    // instead.
    QThreadPool::globalInstance()->start([target, work = std::move(work), done = std::move(done)]() mutable {
        auto failure = failureOf(work);
        // Posted to the application, which outlives every screen; the
        // receiver is looked at only there, on its own thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, failure = std::move(failure), done = std::move(done)] {
                if (target) done(failure);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace vaderuzuze::ui
