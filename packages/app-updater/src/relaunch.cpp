/*
 * Holds at most one program path, armed ahead of the quit, and starts that program as a detached
 * process when the quit path asks for it. Arming, disarming and taking the path share one mutex;
 * the start itself runs after the lock is let go.
 */
#include "app_updater/relaunch.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

extern char** environ;

namespace app_updater {
namespace {

std::mutex armedLock;
std::optional<std::string>& armedProgram() {
    // Leaky: read by the quit path until the process ends.
    static auto* program = new std::optional<std::string>;
    return *program;
}

}  // namespace

void armRelaunch(const std::string& program) {
    const std::lock_guard guard(armedLock);
    armedProgram() = program;
}

void disarmRelaunch() {
    const std::lock_guard guard(armedLock);
    armedProgram().reset();
}

// Swapping takes the path out, so a second call finds nothing and returns false.
bool relaunchIfArmed() {
    std::optional<std::string> program;
    {
        const std::lock_guard guard(armedLock);
        program.swap(armedProgram());
    }
    return program && spawnDetached(*program) > 0;
}

pid_t spawnDetached(const std::string& program) {
    const std::string prefix = std::string(kRelaunchAfterVariable) + "=";
    std::vector<std::string> variables;
    // An inherited entry is left out, so the child sees a single value; with pid 4242 it ends in
    // "=4242".
    for (char** entry = environ; entry && *entry; ++entry)
        if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
    variables.push_back(prefix + std::to_string(::getpid()));
    std::vector<char*> environment;
    // Pointers are taken once the list is complete: growing it could move the strings.
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string name = program;
    char* arguments[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    // Blocked and ignored signals survive an exec, so the child starts with none blocked and these
    // four at their default.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t child = -1;
    // posix_spawn returns the error number itself and takes a path without searching PATH.
    const int error = ::posix_spawn(&child, name.c_str(), &actions, &attributes, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? child : -1;
}

}  // namespace app_updater
