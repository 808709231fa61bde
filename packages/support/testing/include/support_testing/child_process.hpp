#pragma once
// Second processes for the tests: a helper program started with
// posix_spawn, its stdin and stdout on pipes, and a look at the kernel's
// lock table to see a thread of this process wait in flock.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace support::testing {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> arguments) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn " + arguments[0]);
        }
    }
    ~ChildProcess() {
        closeInput();
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) wait();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of the child's stdout, without the newline; empty at EOF.
    std::string readLine() {
        std::string line;
        char c;
        while (::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // Everything the child writes until it closes its stdout.
    std::string readAll() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(output_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    void send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(input_, text.data(), text.size());
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Sends the signal to the child while it has not been reaped.
    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }
    // The wait status (see waitpid); the child is reaped once.
    int wait() {
        if (pid_ <= 0) return status_;
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = 0;
};

struct ChildOutcome {
    int status = 0;  // as waitpid reports it
    std::string output;

    bool killedBySIGKILL() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    bool exitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs a program to its end (or its death) with no input and collects its
// standard output.
inline ChildOutcome runChild(std::vector<std::string> arguments) {
    ChildProcess child(std::move(arguments));
    child.closeInput();
    ChildOutcome outcome;
    outcome.output = child.readAll();
    outcome.status = child.wait();
    return outcome;
}

// Whether a thread of this process waits in flock for the file with that
// inode: the kernel lists each blocked request with "->".
inline bool waitingForLockOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    const std::string file = ":" + std::to_string(inode) + " ";
    std::string line;
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(pid) != std::string::npos && line.find(file) != std::string::npos)
            return true;
    return false;
}

inline void waitUntilWaitingForLockOn(ino_t inode) {
    while (!waitingForLockOn(inode)) ::sched_yield();
}

inline void waitUntilWaitingForLockOn(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("no lock file at " + path);
    waitUntilWaitingForLockOn(status.st_ino);
}

}  // namespace support::testing
