#pragma once
// Reaping a tool's process: at once within a timeout, or, for a process
// that does not go away in time, by a background reaper that never gives up.
#include <sys/types.h>

#include <functional>
#include <cstddef>
#include <optional>

namespace media_compression {

// waitpid(2)'s shape; tests put in one that never succeeds.
using ProcessWait = std::function<pid_t(pid_t pid, int* status, int options)>;
// kill(2)'s shape.
using ProcessSignal = std::function<int(pid_t pid, int signal)>;

ProcessWait systemProcessWait();
ProcessSignal systemProcessSignal();

struct PDFProcessReaper {
    // Calls `wait` without blocking every 0.01 s until it returns the pid
    // (its wait status), fails with anything but EINTR, or `timeout` seconds
    // of the monotonic clock have passed (nullopt). The first call comes
    // before the timeout is looked at.
    static std::optional<int> reap(pid_t pid, double timeout, const ProcessWait& wait = systemProcessWait());
    // Hands the pid to the process-wide reaper thread, which tries waitpid
    // once a second and forgets the pid once reaped or no longer a child.
    static void reapEventually(pid_t pid);
    // Pids the background reaper still waits for; the thread ends at zero.
    static std::size_t pendingCount();
};

}  // namespace media_compression
