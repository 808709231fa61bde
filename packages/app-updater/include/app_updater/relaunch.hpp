#pragma once
// The relaunch after an update: the updater arms it once the application
// has agreed to quit; the quit path runs it after the event loop has ended
// and the coordinator has stopped. The new instance is told which process
// to wait for, so that it takes the instance lock after the old one is gone
// instead of handing over to it.
#include <string>
#include <sys/types.h>

namespace app_updater {

inline constexpr const char* kRelaunchAfterVariable = "VADERUZUZE_RELAUNCH_AFTER";

// Process-wide: the program to start when the quit path runs the relaunch.
void armRelaunch(const std::string& program);
void disarmRelaunch();

// Starts the armed program detached and disarms it; false when nothing was
// armed or the start failed.
bool relaunchIfArmed();

// Starts `program` in a session of its own, with no descriptor of ours
// beyond the standard three, and with kRelaunchAfterVariable naming this
// process. Returns its process id, or -1.
pid_t spawnDetached(const std::string& program);

}  // namespace app_updater
