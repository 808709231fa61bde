#include "codex_inference/boot_clock.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/unique_fd.hpp"

namespace codex_inference {

namespace {

timespec toTimespec(BootClock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds.count());
    result.tv_nsec = static_cast<long>((duration - seconds).count());
    return result;
}

// Without descriptors to wait on (the process is out of them), the pause
// cannot be cut short; stop is noticed when it ends.
bool sleepWithoutWaking(BootClock::duration duration, const std::stop_token& stop) {
    const timespec deadline = toTimespec((BootClock::now() + duration).time_since_epoch());
    while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return !stop.stop_requested();
}

}  // namespace

BootClock::time_point BootClock::now() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

bool sleepOnBootClock(BootClock::duration duration, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    if (duration <= BootClock::duration::zero()) return true;
    // A timer on the boot clock, and beside it an event that a stop request
    // raises: the pause ends at whichever comes first.
    support::UniqueFd timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
    support::UniqueFd woken(stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC) : -1);
    if (!timer || (stop.stop_possible() && !woken)) return sleepWithoutWaking(duration, stop);
    itimerspec setting{};
    setting.it_value = toTimespec(duration);
    if (::timerfd_settime(timer.get(), 0, &setting, nullptr) != 0) return sleepWithoutWaking(duration, stop);

    const int wakeDescriptor = woken.get();
    std::stop_callback onStop(stop, [wakeDescriptor] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor, &one, sizeof one);
    });
    pollfd waits[2] = {{timer.get(), POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    const nfds_t count = woken ? 2 : 1;
    while (::poll(waits, count, -1) < 0 && errno == EINTR) {
    }
    return !stop.stop_requested();
}

}  // namespace codex_inference
