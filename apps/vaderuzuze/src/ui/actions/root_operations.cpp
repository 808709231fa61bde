/*
 * Screens hand over an operation as a closure; startLater queues it on the coordinator's event
 * loop, and the coroutine running() then starts it, awaits it and calls the follow-up. The two
 * root functions only wrap their root in such a closure.
 */
#include "ui/actions/root_operations.hpp"

#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryRoot;

QCoro::Task<> running(QPointer<InboxCoordinator> model, CoordinatorOperation operation,
                      std::function<void()> then) {
    // Dereferenced unchecked: startLater has tested the pointer just before, in the same turn of
    // the loop.
    QCoro::Task<> task = operation(*model);
    co_await task;
    // Tested again, because the coordinator may have been destroyed during the await.
    if (model && then) then();
}

}  // namespace

void startLater(InboxCoordinator& model, CoordinatorOperation operation, std::function<void()> then) {
    QPointer<InboxCoordinator> target(&model);
    // Mutable, so that the queued call can move both functions on into the coroutine's frame.
    auto start = [target, operation = std::move(operation), then = std::move(then)]() mutable {
        if (!target) return;
        // The task runs on by itself once its handle is dropped here.
        QCoro::Task<> task = running(target, std::move(operation), std::move(then));
    };
    QMetaObject::invokeMethod(&model, std::move(start), Qt::QueuedConnection);
}

void startSaveRoot(InboxCoordinator& model, LibraryRoot root, std::function<void()> then) {
    CoordinatorOperation saving = [root = std::move(root)](InboxCoordinator& coordinator) {
        return coordinator.saveRoot(root);
    };
    startLater(model, std::move(saving), std::move(then));
}

void startRemoveRoot(InboxCoordinator& model, LibraryRoot root, std::function<void()> then) {
    CoordinatorOperation removing = [root = std::move(root)](InboxCoordinator& coordinator) {
        return coordinator.removeRoot(root);
    };
    startLater(model, std::move(removing), std::move(then));
}

}  // namespace vaderuzuze::ui
