/*
 * Starts a program with its standard output going into a pipe, gathers all it writes until the
 * pipe closes, then reaps it and hands back the wait status with the text. Standard error stays
 * the parent's.
 */
#pragma once
// Runs filing_crash_child to its end (or its death) and collects its output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace crash_safety {

struct ChildOutcome {
    int status = 0;  // as waitpid reports it
    std::string output;

    bool killedBySIGKILL() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    bool exitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// arguments[0] must be the program's path, as posix_spawn does not search PATH. Throws if the pipe
// or the spawn fails.
inline ChildOutcome runChild(std::vector<std::string> arguments) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate loses O_CLOEXEC, so the child keeps only its standard output; the parent must
    // close its own write end too, or the read below never meets the end.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (error != 0) {
        ::close(pipe[0]);
        throw std::runtime_error("posix_spawn " + arguments[0]);
    }
    ChildOutcome outcome;
    char buffer[512];
    ssize_t n;
    // Reading comes before waitpid: a child that filled the pipe would otherwise block forever.
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    while (::waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

}  // namespace crash_safety
