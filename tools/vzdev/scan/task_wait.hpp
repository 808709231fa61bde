#pragma once
// Every command of vzdev-scan that blocks on a coroutine of the coordinator
// waits through here. QCoro::waitFor alone never returns when the awaited
// task throws: its helper coroutine keeps the error and never quits the
// nested event loop, so a catch around it never runs and the tool hangs.
// Here the error is caught inside the coroutine the loop waits for, so the
// wait always ends, and the error is reported as the command's failure.
#include <QCoroTask>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vzdev {

// The task's result, or nothing after a failure; for a task without a
// result, whether it ended normally.
template <typename T>
using WaitedResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace task_wait_detail {

// "vzdev: <context><the error's message>" on standard error.
void reportFailure(std::string_view context, const std::exception_ptr& error);

template <typename T>
QCoro::Task<WaitedResult<T>> catching(QCoro::Task<T> task, std::exception_ptr& error) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            co_return true;
        } else {
            T value = co_await task;
            co_return std::optional<T>(std::move(value));
        }
    } catch (...) {
        error = std::current_exception();
    }
    co_return WaitedResult<T>{};
}

}  // namespace task_wait_detail

// Runs the nested event loop until the task has ended. When it threw, the
// error's message is reported after `context` (e.g. "reload: ") and the
// result is empty (false): the command then ends with a non-zero code.
template <typename T>
WaitedResult<T> waitForTask(QCoro::Task<T> task, std::string_view context) {
    std::exception_ptr error;
    WaitedResult<T> result = QCoro::waitFor(task_wait_detail::catching(std::move(task), error));
    if (error) task_wait_detail::reportFailure(context, error);
    return result;
}

}  // namespace vzdev
