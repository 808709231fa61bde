/*
 * Builds the standard environment from the boot-clock sleeper and the login manager's wake signal,
 * leaving period and addWatch at their defaults.
 */
#include "coordinator/watch_environment.hpp"

#include "coordinator/wake_source.hpp"
#include "coordinator/watch_timer.hpp"

namespace vaderuzuze {

WatchEnvironment WatchEnvironment::standard() {
    WatchEnvironment environment;
    environment.makeSleeper = makeBootClockSleeper;
    environment.makeWakeSource = [] { return makeLoginManagerWakeSource(); };
    return environment;
}

}  // namespace vaderuzuze
