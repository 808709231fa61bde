#pragma once
// Blocking work of the inbox (file system, hashing, PDF text, database)
// leaves the main thread through onInboxWorker: every call runs its closure
// on a new thread of its own, with placeholder downloads switched off, and
// resumes the awaiting coroutine on the main thread with the closure's
// value, or raises its error there. There is no cancellation: a caller that
// gives up still gets the outcome delivered.
#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "coordinator/scanning/inbox_inventory.hpp"

namespace vaderuzuze {
namespace detail {

// Starts a new detached thread that runs body (which must not throw), then
// posts caller.resume() to the main thread's event loop.
void startInboxWorkerThread(std::function<void()> body, std::coroutine_handle<> caller);

template <typename T>
struct InboxWorkerOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct InboxWorkerOutcome<void> {
    std::exception_ptr error;
};

template <typename Work>
class InboxWorkerCall {
public:
    using Result = std::invoke_result_t<Work&>;

    explicit InboxWorkerCall(Work work) : work_(std::move(work)) {}

    bool await_ready() const noexcept { return false; }

    // This object lives in the suspended caller's frame until the resume,
    // so the thread may write the outcome into it.
    void await_suspend(std::coroutine_handle<> caller) {
        startInboxWorkerThread([this] { run(); }, caller);
    }

    Result await_resume() {
        if (outcome_.error) std::rethrow_exception(outcome_.error);
        if constexpr (!std::is_void_v<Result>) return std::move(*outcome_.value);
    }

private:
    void run() noexcept {
        try {
            if constexpr (std::is_void_v<Result>)
                InboxInventory::withoutMaterializing(work_);
            else
                outcome_.value.emplace(InboxInventory::withoutMaterializing(work_));
        } catch (...) {
            outcome_.error = std::current_exception();
        }
    }

    Work work_;
    InboxWorkerOutcome<Result> outcome_;
};

}  // namespace detail

// work: a named closure without arguments; it captures copies of what it
// needs, never touches the coordinator, and is moved from by the call.
//
// The closure must be a named local, never a temporary written into the
// co_await expression: GCC 12 destroys a closure temporary of a co_await
// expression twice, which releases its captures twice. The overload for
// temporaries is deleted so that the mistake does not compile:
//     auto read = [store] { return store->items(); };
//     auto items = co_await onInboxWorker(read);
template <typename Work>
QCoro::Task<std::invoke_result_t<std::remove_const_t<Work>&>> onInboxWorker(Work& work) {
    detail::InboxWorkerCall<std::remove_const_t<Work>> call(std::move(work));
    co_return co_await call;
}

template <typename Work>
void onInboxWorker(const Work&& work) = delete;

}  // namespace vaderuzuze
