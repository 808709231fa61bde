#pragma once
// The clock of every deadline and pause of the AI client. It keeps counting
// while the machine sleeps and is never set back (CLOCK_BOOTTIME): a
// deadline set before a suspend has passed after a long one, where the
// monotonic clock of the standard library would have stood still.
#include <chrono>
#include <stop_token>

namespace codex_inference {

struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

// Pauses for the duration measured on the boot clock. Returns false, early,
// when stop is requested before or during the pause.
bool sleepOnBootClock(BootClock::duration duration, const std::stop_token& stop);

}  // namespace codex_inference
