/*
 * Queues the saving or removal of a watched folder on the coordinator's event loop: startLater
 * posts a call that starts one of the two coroutines, which awaits the coordinator and then runs
 * the callback.
 */
#include "ui/root_operations.hpp"

#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryRoot;

// The first use of model needs no check, because startLater has just made it in the same turn. The
// coordinator may be destroyed during the wait, hence the check before the callback.
QCoro::Task<> saving(QPointer<InboxCoordinator> model, LibraryRoot root, std::function<void()> then) {
    QCoro::Task<> operation = model->saveRoot(root);
    co_await operation;
    if (model && then) then();
}

QCoro::Task<> removing(QPointer<InboxCoordinator> model, LibraryRoot root, std::function<void()> then) {
    QCoro::Task<> operation = model->removeRoot(root);
    co_await operation;
    if (model && then) then();
}

template <typename Operation>
void startLater(InboxCoordinator& model, LibraryRoot root, std::function<void()> then, Operation operation) {
    QPointer<InboxCoordinator> target(&model);
    // Mutable because its single run moves the root and the callback out of the capture.
    auto start = [target, root = std::move(root), then = std::move(then), operation]() mutable {
        if (!target) return;
        // The task runs on by itself once its handle is dropped here.
        QCoro::Task<> task = operation(target, std::move(root), std::move(then));
    };
    QMetaObject::invokeMethod(&model, std::move(start), Qt::QueuedConnection);
}

}  // namespace

void startSaveRoot(InboxCoordinator& model, LibraryRoot root, std::function<void()> then) {
    startLater(model, std::move(root), std::move(then), &saving);
}

void startRemoveRoot(InboxCoordinator& model, LibraryRoot root, std::function<void()> then) {
    startLater(model, std::move(root), std::move(then), &removing);
}

}  // namespace vaderuzuze::ui
