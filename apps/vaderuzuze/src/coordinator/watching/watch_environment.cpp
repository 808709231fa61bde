/*
 * Assembles the standard environment; the wake source sits in a lambda because a plain function
 * pointer would lose its default bus argument.
 */
#include "coordinator/watching/watch_environment.hpp"

#include "coordinator/watching/wake_source.hpp"
#include "coordinator/watching/watch_timer.hpp"

namespace vaderuzuze {

WatchEnvironment WatchEnvironment::standard() {
    WatchEnvironment environment;
    environment.makeSleeper = makeBootClockSleeper;
    environment.makeWakeSource = [] { return makeLoginManagerWakeSource(); };
    return environment;
}

}  // namespace vaderuzuze
