#pragma once
// The calling thread's current task, for engines that run synchronously on
// their caller's thread and poll for cancellation deep inside (tool runs,
// scanners). Whoever runs such an engine as a task puts its stop token in
// place for the task's duration; code below asks for it instead of taking a
// token through every call. CancellationError (error.hpp) stays the one
// error a cancelled task raises.
#include <stop_token>

namespace support {

// For its lifetime, `token` is the calling thread's current task; the one
// that was current before comes back on exit. Scopes nest.
class CancellationScope {
public:
    explicit CancellationScope(std::stop_token token) noexcept;
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::stop_token previous_;
};

// The calling thread's current task; a token that is never stopped outside
// any scope.
std::stop_token currentStopToken() noexcept;

// Raises CancellationError when the calling thread's current task has been
// asked to stop: the check that such engines make at each step.
void throwIfCancelled();

}  // namespace support
