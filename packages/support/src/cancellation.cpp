/*
 * Keeps a stop token per thread, which a scope installs and puts back on destruction, so that
 * nested calls can check for cancellation without being handed a token.
 */
#include "support/cancellation.hpp"

#include <utility>

#include "support/error.hpp"

namespace support {

namespace {
thread_local std::stop_token currentTask;
}

CancellationScope::CancellationScope(std::stop_token token) noexcept
    : previous_(std::exchange(currentTask, std::move(token))) {}

CancellationScope::~CancellationScope() { currentTask = std::move(previous_); }

std::stop_token currentStopToken() noexcept { return currentTask; }

void throwIfCancelled() {
    if (currentTask.stop_requested()) throw CancellationError();
}

}  // namespace support
