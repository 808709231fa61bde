#include "media_compression/spawned_pdf_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_executable_lease.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/process_pipe_pair.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"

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
// How often the end of a tool that has no image left is looked for, where
// its process descriptor cannot say it.
constexpr std::chrono::milliseconds kEndingPoll(100);
// Above the standard streams and the pinned executable's slot.
constexpr int kReportDescriptorFloor = 10;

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

// Everything the child needs, laid out before fork: between fork and exec
// the child makes async-signal-safe system calls only.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr;
    int stdoutWrite = -1;
    int stderrWrite = -1;
    int lease = -1;
    int report = -1;  // close-on-exec; the child writes its errno here
    pid_t parent = 0;
    int descriptorLimit = 0;
};

void closeRange(int first, int last, int limit) {
    if (first > last) return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) == 0) return;
    for (int fd = first; fd <= last && fd < limit; ++fd) ::close(fd);
}

[[noreturn]] void failInChild(int report, int error) {
    ssize_t written = 0;
    do written = ::write(report, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // A tool dies with the thread that started it, which is the runner's,
    // blocked in run() for the whole run: a killed or crashed application
    // leaves no tool running unattended. A parent that died before this
    // call would never send the signal, so the child checks and goes.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failInChild(plan.report, errno);
    if (::getppid() != plan.parent) ::_exit(127);
    // A group of its own led by the child.
    if (::setpgid(0, 0) != 0) failInChild(plan.report, errno);
    // Ignored signals and handlers of ours are not the tool's; the signal
    // mask is emptied last, once no handler of ours is left to run.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);  // glibc's own signals refuse; that is fine
    }
    if (::dup2(plan.stdoutWrite, STDOUT_FILENO) < 0 || ::dup2(plan.stderrWrite, STDERR_FILENO) < 0)
        failInChild(plan.report, errno);
    int keep = kLeasedExecutableDescriptor;
    if (plan.lease >= 0) {
        const int placed = plan.lease == kLeasedExecutableDescriptor
                               ? ::fcntl(plan.lease, F_SETFD, 0)
                               : ::dup2(plan.lease, kLeasedExecutableDescriptor);
        if (placed < 0) failInChild(plan.report, errno);
        keep = kLeasedExecutableDescriptor + 1;
    }
    // Nothing of ours beyond 0 to 2 (and the pinned executable) reaches a
    // tool, even a descriptor someone opened without O_CLOEXEC: a tool may
    // outlive the run and must not keep a lock or socket of ours alive.
    // The report pipe closes itself at exec.
    closeRange(keep, plan.report - 1, plan.descriptorLimit);
    closeRange(plan.report + 1, std::numeric_limits<int>::max(), plan.descriptorLimit);
    if (::chdir(plan.directory) != 0) failInChild(plan.report, errno);
    // Tools create their files private to the user whatever the
    // application's umask is.
    ::umask(kToolUmask);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    failInChild(plan.report, errno);
}

// Blocks every signal of the calling thread while it lives, so that no
// handler of ours runs in a child before it has reset them.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// The pipe the child reports a failed start through; its write end is
// placed above the descriptors the child sets up, so none of them covers it.
struct ReportPipe {
    support::UniqueFd read;
    support::UniqueFd write;
    ReportPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw support::posixError(EIO);
        read.reset(ends[0]);
        const support::UniqueFd low(ends[1]);
        write.reset(::fcntl(low.get(), F_DUPFD_CLOEXEC, kReportDescriptorFloor));
        if (!write) throw support::posixError(EIO);
    }
};

// fork and exec from the calling thread, which the parent-death signal ties
// the tool to. Returns once the tool runs, or throws the POSIX error of the
// failed step with nothing left running.
void startProcess(pid_t& pid, const PDFCompressionCommand& command, ProcessPipePair& pipes, int leaseDescriptor) {
    if (command.arguments.empty()) throw PDFCompressionProcessorError::failedToCreateOutput();
    CStringVector argv(command.arguments);
    std::vector<std::string> entries;
    for (const auto& [key, value] : command.environment) entries.push_back(key + "=" + value);
    CStringVector envp(std::move(entries));
    const std::string directory = command.workingDirectory.path();
    ReportPipe report;

    ChildPlan plan;
    plan.path = leaseDescriptor >= 0 ? kLeasedExecutablePath : command.arguments[0].c_str();
    plan.argv = argv.pointer();
    plan.envp = envp.pointer();
    plan.directory = directory.c_str();
    plan.stdoutWrite = pipes.stdoutWrite;
    plan.stderrWrite = pipes.stderrWrite;
    plan.lease = leaseDescriptor;
    plan.report = report.write.get();
    plan.parent = ::getpid();
    const long limit = ::sysconf(_SC_OPEN_MAX);
    plan.descriptorLimit = limit > 0 && limit < std::numeric_limits<int>::max() ? static_cast<int>(limit) : 65536;

    pid_t started = 0;
    int forkError = 0;
    {
        const AllSignalsBlocked blocked;
        started = ::fork();
        if (started == 0) runChild(plan);
        forkError = errno;
    }
    if (started < 0) throw support::posixError(forkError == EAGAIN || forkError == ENOMEM ? forkError : EIO);
    report.write.reset();
    int error = 0;
    ssize_t got = 0;
    do got = ::read(report.read.get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got != 0) {
        // The child failed before exec and has ended, or is about to.
        while (::waitpid(started, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw support::posixError(got == static_cast<ssize_t>(sizeof error) && error > 0 ? error : EIO);
    }
    pid = started;
    pipes.closeWriteEnds();
}

struct ProcessStat {
    char state = '?';
    pid_t group = 0;
};

std::optional<ProcessStat> processStatOf(const std::string& statPath) {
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
    ProcessStat stat;
    int field = 0;
    while (cursor < end) {
        while (cursor < end && *cursor == ' ') ++cursor;
        const char* start = cursor;
        while (cursor < end && *cursor != ' ') ++cursor;
        ++field;
        if (field == 1 && cursor - start == 1) stat.state = *start;
        if (field == 3) {
            auto [ptr, ec] = std::from_chars(start, cursor, stat.group);
            if (ec != std::errc() || ptr != cursor) return std::nullopt;
            return stat;
        }
    }
    return std::nullopt;
}

// Each process of the group with its state, from a scan of /proc.
std::optional<std::vector<std::pair<pid_t, char>>> processGroupStates(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::vector<std::pair<pid_t, char>> members;
    bool sawAny = false;
    while (dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
        if (ec != std::errc() || *ptr != '\0' || pid <= 0) continue;
        sawAny = true;
        const auto stat = processStatOf("/proc/" + std::string(name) + "/stat");
        if (stat && stat->group == group) {
            members.emplace_back(pid, stat->state);
            if (members.size() >= kMaximumGroupMembers) break;
        }
    }
    ::closedir(proc);
    if (!sawAny) return std::nullopt;
    return members;
}

}  // namespace

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    constexpr double kLongest = 100.0 * 365 * 24 * 3600;
    const double bounded = seconds > kLongest ? kLongest : (seconds > 0 ? seconds : 0.0);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

std::optional<std::vector<pid_t>> processGroupMembers(pid_t group) {
    const auto states = processGroupStates(group);
    if (!states) return std::nullopt;
    std::vector<pid_t> members;
    for (const auto& [pid, state] : *states) members.push_back(pid);
    return members;
}

bool processGroupHasLiveMember(pid_t group) {
    const auto states = processGroupStates(group);
    // Not knowing counts as alive: the caller waits on.
    if (!states) return true;
    for (const auto& [pid, state] : *states)
        if (state != 'Z' && state != 'X') return true;
    return false;
}

SpawnedPDFProcess::~SpawnedPDFProcess() {
    // A run left by an unexpected way (an exception between start and the
    // end of the run) still takes its tool and the tool's group with it.
    if (pid > 0 && !settled_) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        if (!PDFProcessReaper::reap(pid, 1.0)) PDFProcessReaper::reapEventually(pid);
    }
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
            // A quick tool may already be ending: its executable links go
            // with its memory, before it shows as exited. One without any
            // image left runs no code of any file, and it was started
            // through the pinned descriptor all the same, so its end is
            // waited for, however long a busy machine takes, within the
            // tool's own time. One that runs another image is refused.
            const auto deadline = deadlineAfter(command.timeoutSeconds);
            while (!exitStatusWithoutReaping() && !runsLease()) {
                if (!PDFCompressionExecutableLease::endedWithoutImage(pid) || Clock::now() >= deadline)
                    throw PDFCompressionProcessorError::processFailed(kMismatchSentence);
                waitForExit(kEndingPoll);
            }
        }
        if (::kill(pid, SIGCONT) != 0) throw support::posixError(errno != 0 ? errno : EIO);
    } catch (...) {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            if (!PDFProcessReaper::reap(pid, 1.0)) PDFProcessReaper::reapEventually(pid);
            settled_ = true;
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
    // The child's own 0.1 s, cut short only when nothing of its group is
    // left alive.
    const auto firstPhaseEnd = Clock::now() + milliseconds(100);
    while (Clock::now() < firstPhaseEnd) {
        if (!status) status = exitStatusWithoutReaping();
        if (status && !processGroupHasLiveMember(pid)) break;
        std::this_thread::sleep_for(milliseconds(10));
    }
    signal(-pid, SIGTERM);
    const auto groupDeadline = Clock::now() + milliseconds(1000);
    while (Clock::now() < groupDeadline) {
        if (!status) status = exitStatusWithoutReaping();
        // The unreaped leader keeps the group known to the kernel, so a
        // probe by signal alone would wait the full second: the wait ends
        // once every member left is a zombie.
        if (signal(-pid, 0) != 0 && errno == ESRCH) break;
        if (!processGroupHasLiveMember(pid)) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    signal(-pid, SIGKILL);
    status = PDFProcessReaper::reap(pid, 1.0, wait);
    if (!status) PDFProcessReaper::reapEventually(pid);
    settled_ = true;
}

bool SpawnedPDFProcess::finishAndReapAfterGroupCleanup(std::optional<int>& status, const MembershipQuery& membership,
                                                       const ProcessSignal& signal, const ProcessWait& wait) {
    const auto currentMembership = [&] { return membership ? membership() : processGroupMembership(); };
    settled_ = true;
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
