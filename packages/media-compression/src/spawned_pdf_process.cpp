#include "media_compression/spawned_pdf_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_executable_lease.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/process_pipe_pair.hpp"
#include "support/error.hpp"

namespace media_compression {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tools create their files private to the user whatever the application's
// umask is: MuPDF makes a new output with mode 0666 & ~umask, and a
// group-writable one would be refused by the output checks.
constexpr mode_t kToolUmask = 077;
// A leased tool is executed through its pinned descriptor, placed here.
constexpr int kLeasedExecutableDescriptor = 3;
constexpr const char* kLeasedExecutablePath = "/proc/self/fd/3";
constexpr std::size_t kMaximumGroupMembers = 4096;
constexpr const char* kMismatchSentence = "Spawned PDF executable does not match the validated binary";
constexpr std::chrono::milliseconds kExitedProofGrace(100);

// NUL-terminated copies of a string list with the pointer array execve takes.
class CStringVector {
public:
    explicit CStringVector(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (auto& text : strings_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    char* const* pointer() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

class SpawnSetup {
public:
    SpawnSetup() {
        if (::posix_spawn_file_actions_init(&actions_) != 0) throw support::posixError(EIO);
        if (::posix_spawnattr_init(&attributes_) != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throw support::posixError(EIO);
        }
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

void check(int result) {
    if (result != 0) throw support::posixError(EIO);
}

// posix_spawn on a short-lived thread with a file-system context of its own
// (unshare(CLONE_FS)), so that the child starts with the tool umask while
// the application's umask is never touched.
int spawnWithToolUmask(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const* argv, char* const* envp) {
    int result = 0;
    try {
        std::thread([&] {
            if (::unshare(CLONE_FS) != 0) {
                result = errno;
                return;
            }
            ::umask(kToolUmask);
            result = ::posix_spawn(pid, path, actions, attributes, argv, envp);
        }).join();
    } catch (const std::system_error&) {
        return EAGAIN;
    }
    return result;
}

void startProcess(pid_t& pid, const PDFCompressionCommand& command, ProcessPipePair& pipes, int leaseDescriptor) {
    if (command.arguments.empty()) throw PDFCompressionProcessorError::failedToCreateOutput();
    SpawnSetup setup;
    auto* actions = &setup.actions_;
    check(::posix_spawn_file_actions_adddup2(actions, pipes.stdoutWrite, STDOUT_FILENO));
    check(::posix_spawn_file_actions_adddup2(actions, pipes.stderrWrite, STDERR_FILENO));
    for (int end : {pipes.stdoutRead, pipes.stderrRead, pipes.stdoutWrite, pipes.stderrWrite})
        check(::posix_spawn_file_actions_addclose(actions, end));
    // Nothing of ours beyond 0 to 2 (and the pinned executable) reaches a
    // tool, even a descriptor someone opened without O_CLOEXEC: a tool may
    // outlive the run and must not keep a lock or socket of ours alive.
    if (leaseDescriptor >= 0)
        check(::posix_spawn_file_actions_adddup2(actions, leaseDescriptor, kLeasedExecutableDescriptor));
    check(::posix_spawn_file_actions_addclosefrom_np(actions, leaseDescriptor >= 0 ? kLeasedExecutableDescriptor + 1
                                                                                   : kLeasedExecutableDescriptor));
    const std::string directory = command.workingDirectory.path();
    check(::posix_spawn_file_actions_addchdir_np(actions, directory.c_str()));

    // A group of its own led by the child; a signal mask and ignored signals
    // of the calling thread are not the tool's: a tool that inherited a
    // blocked SIGTERM would sit out the whole termination sequence.
    auto* attributes = &setup.attributes_;
    check(::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF));
    check(::posix_spawnattr_setpgroup(attributes, 0));
    sigset_t empty;
    ::sigemptyset(&empty);
    check(::posix_spawnattr_setsigmask(attributes, &empty));
    sigset_t defaults;
    ::sigfillset(&defaults);
    check(::posix_spawnattr_setsigdefault(attributes, &defaults));

    CStringVector argv(command.arguments);
    std::vector<std::string> entries;
    for (const auto& [key, value] : command.environment) entries.push_back(key + "=" + value);
    CStringVector envp(std::move(entries));

    const char* path = leaseDescriptor >= 0 ? kLeasedExecutablePath : command.arguments[0].c_str();
    pid_t started = 0;
    const int result = spawnWithToolUmask(&started, path, actions, attributes, argv.pointer(), envp.pointer());
    if (result != 0) throw support::posixError(result);
    pid = started;
    pipes.closeWriteEnds();
}

std::optional<pid_t> processGroupOf(const std::string& statPath) {
    // Plain reads: a process that ends meanwhile makes the read fail with
    // ESRCH, which a stream would turn into an exception.
    const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = 0;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string line(buffer, static_cast<std::size_t>(n));
    // The command name may hold blanks and parentheses: the fields start
    // after the last ')'. Then: state, parent, group.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const char* cursor = line.data() + close + 1;
    const char* end = line.data() + line.size();
    int field = 0;
    while (cursor < end) {
        while (cursor < end && *cursor == ' ') ++cursor;
        const char* start = cursor;
        while (cursor < end && *cursor != ' ') ++cursor;
        if (++field == 3) {
            pid_t group = 0;
            auto [ptr, ec] = std::from_chars(start, cursor, group);
            if (ec != std::errc() || ptr != cursor) return std::nullopt;
            return group;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<pid_t>> processGroupMembers(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::vector<pid_t> members;
    bool sawAny = false;
    while (dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
        if (ec != std::errc() || *ptr != '\0' || pid <= 0) continue;
        sawAny = true;
        if (processGroupOf("/proc/" + std::string(name) + "/stat") == group) {
            members.push_back(pid);
            if (members.size() >= kMaximumGroupMembers) break;
        }
    }
    ::closedir(proc);
    if (!sawAny) return std::nullopt;
    return members;
}

SpawnedPDFProcess::~SpawnedPDFProcess() {
    if (exitDescriptor_ >= 0) ::close(exitDescriptor_);
}

void SpawnedPDFProcess::started(pid_t child) {
    pid = child;
    // Taken while the child is unreaped, so it names this child. Process
    // descriptors are always close-on-exec.
    exitDescriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
}

void SpawnedPDFProcess::spawn(const PDFCompressionCommand& command, ProcessPipePair& pipes) {
    pid_t child = 0;
    startProcess(child, command, pipes, -1);
    started(child);
}

void SpawnedPDFProcess::waitForExit(std::chrono::milliseconds timeout) const {
    if (exitDescriptor_ < 0) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    pollfd exit{exitDescriptor_, POLLIN, 0};
    ::poll(&exit, 1, static_cast<int>(timeout.count()));
}

void SpawnedPDFProcess::spawnSuspended(const PDFCompressionCommand& command, ProcessPipePair& pipes,
                                       const PDFCompressionExecutableLease& lease,
                                       const MappedIdentityCheck& mappedIdentity) {
    lease.verify();
    if (command.beforeSpawn) command.beforeSpawn();
    pid_t child = 0;
    startProcess(child, command, pipes, lease.descriptor());
    started(child);
    // Linux cannot start a process suspended; the descriptor start above
    // already rules out another file, and the proof below confirms it.
    try {
        lease.verify();
        const auto runsLease = [&] {
            return mappedIdentity ? mappedIdentity(lease, pid) : lease.mappedExecutableIdentity(pid);
        };
        if (!runsLease()) {
            // A quick tool may already be gone: its executable link goes
            // with its memory, before it shows as exited. One that ended
            // was started through the pinned descriptor all the same; one
            // still running must prove itself.
            waitForExit(kExitedProofGrace);
            if (!exitStatusWithoutReaping() && !runsLease())
                throw PDFCompressionProcessorError::processFailed(kMismatchSentence);
        }
        if (::kill(pid, SIGCONT) != 0) throw support::posixError(errno != 0 ? errno : EIO);
    } catch (...) {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            if (!PDFProcessReaper::reap(pid, 1.0)) PDFProcessReaper::reapEventually(pid);
        }
        throw;
    }
}

SpawnedPDFProcess::ProcessGroupMembership SpawnedPDFProcess::processGroupMembership() const {
    const auto members = processGroupMembers(pid);
    if (!members || members->empty()) return ProcessGroupMembership::unavailable;
    for (pid_t member : *members)
        if (member > 0 && member != pid) return ProcessGroupMembership::othersPresent;
    return ProcessGroupMembership::leaderOnly;
}

std::optional<int> SpawnedPDFProcess::exitStatusWithoutReaping() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
    if (info.si_pid != pid) return std::nullopt;
    if (info.si_code == CLD_EXITED) return info.si_status << 8;
    return info.si_status;
}

void SpawnedPDFProcess::terminateAndReap(std::optional<int>& status, const ProcessSignal& signal,
                                         const ProcessWait& wait) {
    if (!status) signal(pid, SIGTERM);
    const auto firstPhaseEnd = Clock::now() + milliseconds(100);
    while (Clock::now() < firstPhaseEnd) {
        if (!status) status = exitStatusWithoutReaping();
        std::this_thread::sleep_for(milliseconds(10));
    }
    signal(-pid, SIGTERM);
    const auto groupDeadline = Clock::now() + milliseconds(1000);
    while (Clock::now() < groupDeadline) {
        if (!status) status = exitStatusWithoutReaping();
        if (signal(-pid, 0) != 0 && errno == ESRCH) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    signal(-pid, SIGKILL);
    status = PDFProcessReaper::reap(pid, 1.0, wait);
    if (!status) PDFProcessReaper::reapEventually(pid);
}

bool SpawnedPDFProcess::finishAndReapAfterGroupCleanup(std::optional<int>& status, const MembershipQuery& membership,
                                                       const ProcessSignal& signal, const ProcessWait& wait) {
    const auto currentMembership = [&] { return membership ? membership() : processGroupMembership(); };
    if (currentMembership() == ProcessGroupMembership::leaderOnly) {
        status = PDFProcessReaper::reap(pid, 1.0, wait);
        if (status) return false;
        PDFProcessReaper::reapEventually(pid);
        return true;
    }
    // Only now may the group be signalled: the unreaped leader keeps its
    // group id from being reused.
    signal(-pid, SIGTERM);
    const auto deadline = Clock::now() + milliseconds(1000);
    bool othersGone = false;
    while (Clock::now() < deadline) {
        if (currentMembership() == ProcessGroupMembership::leaderOnly) {
            othersGone = true;
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    if (!othersGone) signal(-pid, SIGKILL);
    status = PDFProcessReaper::reap(pid, 1.0, wait);
    if (!status) PDFProcessReaper::reapEventually(pid);
    return true;
}

}  // namespace media_compression
