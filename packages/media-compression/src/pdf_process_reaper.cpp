/*
 * Collects exited child processes so that they do not stay behind as zombies. A caller first waits
 * for a limited time with reap; a pid handed to reapEventually goes into a shared set that one
 * detached thread polls each second until it is empty. The set and the running flag are guarded by
 * the same lock.
 */
#include "media_compression/pdf_process_reaper.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace media_compression {

namespace {

double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One thread for the whole process, alive while it has pids to wait for.
// Deliberately never destroyed: it may still run when the process exits.
struct BackgroundReaper {
    std::mutex lock;
    std::set<pid_t> pids;
    bool running = false;
};

BackgroundReaper& backgroundReaper() {
    static auto* reaper = new BackgroundReaper;
    return *reaper;
}

void backgroundReaperLoop() {
    BackgroundReaper& reaper = backgroundReaper();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::lock_guard guard(reaper.lock);
        for (auto pid = reaper.pids.begin(); pid != reaper.pids.end();) {
            int status = 0;
            const pid_t result = ::waitpid(*pid, &status, WNOHANG);
            // ECHILD means there is nothing left to wait for, so the pid is dropped; a child still
            // running gives 0 and stays in the set.
            if (result == *pid || (result < 0 && errno == ECHILD)) pid = reaper.pids.erase(pid);
            else ++pid;
        }
        if (reaper.pids.empty()) {
            // Cleared under the lock that covered the emptiness test, so a pid inserted afterwards
            // finds no running thread and starts a new one.
            reaper.running = false;
            return;
        }
    }
}

}  // namespace

ProcessWait systemProcessWait() {
    return [](pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); };
}

ProcessSignal systemProcessSignal() {
    return [](pid_t pid, int signal) { return ::kill(pid, signal); };
}

std::optional<int> PDFProcessReaper::reap(pid_t pid, double timeout, const ProcessWait& wait) {
    const double start = monotonicSeconds();
    for (;;) {
        int status = 0;
        const pid_t result = wait(pid, &status, WNOHANG);
        if (result == pid) return status;
        // A wait function passed in must set errno as waitpid does, since an interrupted call is
        // retried and other failures end the wait.
        if (result < 0 && errno != EINTR) return std::nullopt;
        // Tested after the wait, so a timeout of 0 still collects a child that has already exited.
        if (monotonicSeconds() >= start + timeout) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PDFProcessReaper::reapEventually(pid_t pid) {
    BackgroundReaper& reaper = backgroundReaper();
    std::lock_guard guard(reaper.lock);
    reaper.pids.insert(pid);
    if (reaper.running) return;
    reaper.running = true;
    try {
        std::thread(backgroundReaperLoop).detach();
    } catch (...) {
        // No thread now: the next hand-over tries again.
        reaper.running = false;
    }
}

std::size_t PDFProcessReaper::pendingCount() {
    BackgroundReaper& reaper = backgroundReaper();
    std::lock_guard guard(reaper.lock);
    return reaper.pids.size();
}

}  // namespace media_compression
