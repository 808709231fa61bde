#pragma once
// One reload of a coordinator, run to its end on the test's event loop,
// with the error it ended with (none when it succeeded). QCoro::waitFor
// does not come back from a task that throws, so the error travels as a
// value.
#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <optional>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze::testing {

struct ReloadOutcome {
    std::exception_ptr error;
};

inline QCoro::Task<ReloadOutcome> reloadCatching(InboxCoordinator& coordinator,
                                                 std::optional<std::int64_t> generation) {
    ReloadOutcome outcome;
    try {
        co_await coordinator.reload(generation);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline std::exception_ptr reloadError(InboxCoordinator& coordinator,
                                      std::optional<std::int64_t> generation = std::nullopt) {
    return QCoro::waitFor(reloadCatching(coordinator, generation)).error;
}

}  // namespace vaderuzuze::testing
