/*
 * Each start function moves its arguments into a closure and posts it to the coordinator's event
 * queue. Four of them go through startLater, and their closure makes one of the small coroutines
 * below, which takes its data by value, calls the coordinator and awaits the returned task.
 * requestAnalysis is called without a task to await, so startRequestAnalysis posts it directly
 * with its own guard against a coordinator that has gone.
 */
#include "ui/actions/item_operations.hpp"

#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryItem;

// Coroutines of their own, not closures: the request lives in the frame.
QCoro::Task<> filing(InboxCoordinator& model, FilingRequest request) {
    // The fields are moved out one by one; the request is this coroutine's own copy and is not
    // read again afterwards.
    QCoro::Task<bool> task = model.file(std::move(request.item), std::move(request.name),
                                        std::move(request.destinations), request.retainSource,
                                        request.compression, false);
    // Awaiting keeps this frame, and the task in it, until the coordinator is done; the Boolean is
    // dropped here, which turns Task<bool> into the Task<> that CoordinatorOperation returns.
    co_await task;
}

QCoro::Task<> savingProposal(InboxCoordinator& model, FilingRequest request) {
    QCoro::Task<bool> task =
        model.saveFilingProposal(std::move(request.item), std::move(request.name),
                                 std::move(request.destinations), request.retainSource, request.compression);
    co_await task;
}

QCoro::Task<> persisting(InboxCoordinator& model, LibraryItem item) {
    QCoro::Task<bool> task = model.persist(std::move(item));
    co_await task;
}

QCoro::Task<> recognizing(InboxCoordinator& model, LibraryItem item) {
    QCoro::Task<> task = model.recognizeText(std::move(item));
    co_await task;
}

}  // namespace

void startFile(InboxCoordinator& model, FilingRequest request) {
    CoordinatorOperation operation = [request = std::move(request)](InboxCoordinator& coordinator) {
        // The closure is not mutable, so its request is const and the coroutine receives a copy
        // that outlives the closure.
        return filing(coordinator, request);
    };
    startLater(model, std::move(operation));
}

void startSaveFilingProposal(InboxCoordinator& model, FilingRequest request) {
    CoordinatorOperation operation = [request = std::move(request)](InboxCoordinator& coordinator) {
        return savingProposal(coordinator, request);
    };
    startLater(model, std::move(operation));
}

void startPersist(InboxCoordinator& model, LibraryItem item) {
    CoordinatorOperation operation = [item = std::move(item)](InboxCoordinator& coordinator) {
        return persisting(coordinator, item);
    };
    startLater(model, std::move(operation));
}

void startRecognizeText(InboxCoordinator& model, LibraryItem item) {
    CoordinatorOperation operation = [item = std::move(item)](InboxCoordinator& coordinator) {
        return recognizing(coordinator, item);
    };
    startLater(model, std::move(operation));
}

void startRequestAnalysis(InboxCoordinator& model, LibraryItem item) {
    QPointer<InboxCoordinator> target(&model);
    // The guard is tested when the queued call runs, not when it is posted.
    auto request = [target, item = std::move(item)] {
        if (target) target->requestAnalysis(item, false);
    };
    QMetaObject::invokeMethod(&model, std::move(request), Qt::QueuedConnection);
}

}  // namespace vaderuzuze::ui
