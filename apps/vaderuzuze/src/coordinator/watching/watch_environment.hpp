#pragma once
// What watching runs on besides the file system: the sleep of the watch
// timer with its period, and the source of wake-from-sleep signals. The
// application uses the standard environment; tests hand in their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vaderuzuze {

class WatchSleeper;
class WakeSource;

struct WatchEnvironment {
    std::chrono::milliseconds timerPeriod{std::chrono::seconds(60)};
    // One sleeper per period of watching.
    std::function<std::unique_ptr<WatchSleeper>()> makeSleeper;
    // Asked at every start until it yields a source; none means no wake
    // signal for this period.
    std::function<std::unique_ptr<WakeSource>()> makeWakeSource;

    // The boot-clock sleeper, 60 seconds, and the login manager's signal on
    // the system bus.
    static WatchEnvironment standard();

    // How the observer adds a watch; empty is the system's call.
    std::function<int(int inotifyFd, const char* path, std::uint32_t mask)> addWatch;
};

}  // namespace vaderuzuze
