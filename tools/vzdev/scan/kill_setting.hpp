#pragma once
#include <functional>
#include <string_view>

namespace vzdev {

// Crash runs: VZDEV_SCAN_KILL_AT=STEP:N, handed to `install` as STEP and N
// (from 1); `install` says whether it knows STEP. False when the variable
// is set but not understood; true when it is unset or installed.
bool installKillSetting(const std::function<bool(std::string_view step, long long occurrence)>& install);

// A count that kills the process with SIGKILL at its N-th call; copies share
// the count.
std::function<void()> killAtOccurrence(long long occurrence);

}  // namespace vzdev
