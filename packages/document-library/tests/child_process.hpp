/*
 * Lets a test run another program and keep in step with it: the constructor spawns it and holds
 * the parent's pipe ends, readLine and send exchange text, and wait reaps it and returns its raw
 * status. The destructor closes the pipes before it waits, so a child that reads stdin sees the
 * end of input and can exit. Two free functions read /proc/locks, one asking whether a thread of
 * the calling process is blocked on a file and one polling until that is so.
 */
#pragma once
// The library_child program in a second process, its stdin and stdout on
// pipes, and a look at the kernel's lock table to see a thread wait.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace document_library::testing {

class ChildProcess {
public:
    // The first argument is the program's path; posix_spawn does not search PATH.
    explicit ChildProcess(std::vector<std::string> arguments) {
        int toChild[2], fromChild[2];
        // O_CLOEXEC keeps the original descriptors out of the child, while the copies made by dup2
        // stay open. Otherwise the child would hold the write end of its own stdin and never see
        // it close.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Returns the error number itself instead of setting errno.
        const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        // The child's pipe ends are closed in the parent next; while the parent held a write end,
        // readLine could not see end of file after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        if (error != 0) throw std::runtime_error("posix_spawn");
    }
    ~ChildProcess() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) wait();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // End of file ends the line as a line feed does, so an empty string can mean either.
    std::string readLine() {
        std::string line;
        char c;
        while (::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    void send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(input_, text.data(), text.size());
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Safe to repeat: once the child is reaped, pid_ is -1 and the saved status is returned.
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

// Whether a thread of this process waits in flock for the file with that
// inode: the kernel lists each blocked request with "->".
inline bool waitingForLockOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    // The surrounding spaces and the colon make these whole-field matches: inode 17 looks for ":17
    // ", which ":117 " does not contain.
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    const std::string file = ":" + std::to_string(inode) + " ";
    std::string line;
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(pid) != std::string::npos && line.find(file) != std::string::npos)
            return true;
    return false;
}

// Polls without a time limit, so some thread must be certain to block on the lock. The file has to
// exist beforehand, as its inode is what the lock table lists.
inline void waitUntilWaitingForLockOn(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("no lock file at " + path);
    while (!waitingForLockOn(status.st_ino)) ::sched_yield();
}

}  // namespace document_library::testing
