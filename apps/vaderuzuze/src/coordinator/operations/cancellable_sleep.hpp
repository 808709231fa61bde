#pragma once
// A sleep of the main thread's event loop on the monotonic clock, without
// tolerance, that ends at once (in the next turn of the loop) when its flag
// is cancelled.
#include <QCoroTask>

#include <chrono>

#include "coordinator/operations/task_handle.hpp"

namespace vaderuzuze {

// True when the whole duration passed; false when the flag was cancelled
// first (also when it was cancelled before the call).
QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds duration, CancellationFlag cancellation);

}  // namespace vaderuzuze
