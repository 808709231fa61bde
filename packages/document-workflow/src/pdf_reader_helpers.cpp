/*
 * Starts, watches and ends the processes that read PDFs, and keeps one of them for the next
 * document. A reading takes a lease, which carries the kept helper or a newly spawned one, and may
 * give it back; the pool then keeps or retires it. The kept helper, the setup and its generation
 * are shared under one mutex, while spawning a helper and waiting for its end happen outside it. A
 * detached thread, woken through an eventfd when the kept helper changes, reaps one that ends by
 * itself.
 */
#include "pdf_reader_helpers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pdf_reader_protocol.hpp"

extern char** environ;

namespace document_workflow::detail {
namespace {

template <typename Number>
std::string decimal(Number value) {
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars does not run out of
    // room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// The helper is installed beside the program that reads: the application,
// vzdev and vzdev-scan each have a copy in their folder.
std::string programBesideThisOne() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return std::string(kPDFReaderProgramName);
    std::string path(self, static_cast<std::size_t>(length));
    // Keeps the slash: /opt/app/vzdev gives /opt/app/ plus the helper's name.
    return path.substr(0, path.rfind('/') + 1) + std::string(kPDFReaderProgramName);
}

std::vector<std::string> argumentsFor(const PDFReaderSetup& setup) {
    const PDFReaderLimits& limits = setup.limits;
    // The first element is both the path to spawn and argv[0]. The CPU numbers travel as one
    // argument: base 10, 2 per page and ceiling 60 become "10:2:60".
    return {setup.program.empty() ? programBesideThisOne() : setup.program,
            "--address-space",
            decimal(limits.addressSpaceBytes),
            "--cpu",
            decimal(limits.cpuSecondsBase) + ":" + decimal(limits.cpuSecondsPerPage) + ":" +
                decimal(limits.cpuSecondsCeiling),
            "--idle-exit",
            decimal(setup.idleExit.count())};
}

// Frees posix_spawn's attribute objects on every way out.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// The helper's descriptors: /dev/null as input and output, stderr shared
// for diagnostics, its socket end as descriptor 3, nothing else. Signals
// the caller ignores or blocks (SIGPIPE in tests, for one) are reset, so
// that a limit ends the helper as the kernel means it to.
bool prepare(SpawnSettings& settings, int helperEnd) {
    using reader_protocol::kChannelDescriptor;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT,
                       SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, signal);
    // File actions run in the child in the order added: the socket must sit on its fixed number
    // before closefrom closes everything above it. The mask and the default signals take effect
    // only through the two flags set last.
    return posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&settings.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&settings.actions, helperEnd, kChannelDescriptor) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&settings.actions, kChannelDescriptor + 1) == 0 &&
           posix_spawnattr_setsigmask(&settings.attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&settings.attributes, &defaults) == 0 &&
           posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Blocks until the child has ended, so callers come here only after SIGKILL or once the exit
// notice was readable.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

std::unique_ptr<ReaderHelper> ReaderHelper::start(const PDFReaderSetup& setup) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw PDFReaderError(PDFReaderError::Code::unavailable);
    support::UniqueFd ours(ends[0]);
    // Both ends are close-on-exec, so a program that another thread starts meanwhile does not
    // inherit one and hold the channel open.
    support::UniqueFd theirs(ends[1]);
    // dup2 onto the same number would keep close-on-exec set.
    if (theirs.get() == reader_protocol::kChannelDescriptor) {
        theirs.reset(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, reader_protocol::kChannelDescriptor + 1));
        if (!theirs) throw PDFReaderError(PDFReaderError::Code::unavailable);
    }

    std::vector<std::string> arguments = argumentsFor(setup);
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, which must stay unchanged until posix_spawn has
    // returned.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    SpawnSettings settings;
    if (!prepare(settings, theirs.get())) throw PDFReaderError(PDFReaderError::Code::unavailable);

    std::unique_ptr<ReaderHelper> helper(new ReaderHelper);
    if (::posix_spawn(&helper->pid_, argv[0], &settings.actions, &settings.attributes, argv.data(), environ) != 0) {
        // After a failed spawn pid_ has no defined value; counting it as reaped keeps the
        // destructor from signalling it.
        helper->reaped_ = true;
        throw PDFReaderError(PDFReaderError::Code::unavailable);
    }
    helper->channel_ = std::move(ours);
    // Nothing reaps the helper but this object, so its pid cannot be taken
    // by another process before the descriptor exists.
    helper->exitNotice_.reset(static_cast<int>(::syscall(SYS_pidfd_open, helper->pid_, 0)));
    // Throwing destroys `helper`, whose destructor kills and reaps the process just started.
    if (!helper->exitNotice_) throw PDFReaderError(PDFReaderError::Code::unavailable);
    return helper;
}

ReaderHelper::~ReaderHelper() { kill(); }

bool ReaderHelper::waitsQuietly() const {
    pollfd look{channel_.get(), POLLIN, 0};
    return !reaped_ && ::poll(&look, 1, 0) == 0;
}

// Once reaped, the pid may belong to another process, so later calls only return the stored
// status.
int ReaderHelper::kill() {
    if (reaped_ || pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    killedHere_ = true;
    status_ = waitFor(pid_);
    reaped_ = true;
    return status_;
}

int ReaderHelper::reap(std::chrono::milliseconds patience) {
    if (reaped_ || pid_ <= 0) return status_;
    pollfd exited{exitNotice_.get(), POLLIN, 0};
    // A fixed deadline keeps interrupted polls from extending the patience: of 1000 ms, 300 ms
    // used leave 700 ms for the next poll. The remainder is clamped to 0 because a negative
    // timeout would wait without end.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&exited, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) break;
        if (ready == 0) return kill();
        if (errno != EINTR) return kill();
    }
    status_ = waitFor(pid_);
    reaped_ = true;
    return status_;
}

int ReaderHelper::retire() {
    // Closing the channel comes first: its end of file is what tells the helper to exit within the
    // two seconds.
    channel_.reset();
    return reap(std::chrono::seconds(2));
}

ReaderHelperPool& ReaderHelperPool::shared() {
    // Never destroyed: a kept helper ends by itself when this process's end
    // of its socket closes at exit.
    static ReaderHelperPool* pool = new ReaderHelperPool;
    return *pool;
}

// The eventfd adds up its writes, so several changes before the reaper runs merge into one
// wake-up.
void ReaderHelperPool::keptChanged() {
    ++keptChanges_;
    if (!wakeReaper_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeReaper_.get(), &one, sizeof one);
}

void ReaderHelperPool::reapKeptHelpers() {
    for (;;) {
        // Its own copy of the exit notice: the helper's may close while
        // this thread waits on it.
        support::UniqueFd exitNotice;
        unsigned watched = 0;
        {
            std::lock_guard<std::mutex> held(lock_);
            // Read under the same lock as the exit notice, so that count and helper belong
            // together. With no helper kept the descriptor stays -1, which poll ignores, and only
            // a change wakes the thread.
            watched = keptChanges_;
            if (kept_) exitNotice.reset(::fcntl(kept_->exitNotice(), F_DUPFD_CLOEXEC, 0));
        }
        pollfd events[2] = {{wakeReaper_.get(), POLLIN, 0}, {exitNotice.get(), POLLIN, 0}};
        if (::poll(events, 2, -1) <= 0) continue;
        if (events[0].revents != 0) {
            // Reading sets the counter back to zero; otherwise the next poll would return at once.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeReaper_.get(), &count, sizeof count);
        }
        if (events[1].revents == 0) continue;
        std::unique_ptr<ReaderHelper> ended;
        {
            std::lock_guard<std::mutex> held(lock_);
            // A helper watched at count 5, then taken (6) and given back (7), no longer matches;
            // the loop goes round and watches it anew.
            if (kept_ && keptChanges_ == watched) {
                ended = std::move(kept_);
                keptChanged();
            }
        }
        if (ended) ended->retire();
    }
}

ReaderHelperPool::Lease ReaderHelperPool::take() {
    Lease lease;
    std::unique_ptr<ReaderHelper> stale;
    {
        std::lock_guard<std::mutex> held(lock_);
        lease.setup = setup_;
        lease.generation = generation_;
        lease.helper = std::move(kept_);
        if (lease.helper) keptChanged();
    }
    // A helper that has ended or written something unasked is retired outside the lock, and the
    // move leaves the lease empty, so a new one is started below.
    if (lease.helper && !lease.helper->waitsQuietly()) stale = std::move(lease.helper);
    if (stale) stale->retire();
    if (!lease.helper) lease.helper = ReaderHelper::start(lease.setup);
    return lease;
}

void ReaderHelperPool::giveBack(Lease lease) {
    if (!lease.helper) return;
    {
        std::lock_guard<std::mutex> held(lock_);
        // A helper leased under generation 3 is not kept once configure has made it 4, since it
        // runs with the old limits.
        if (lease.setup.keepHelpers && lease.generation == generation_ && !kept_) {
            kept_ = std::move(lease.helper);
            keptChanged();
            if (!reaping_) {
                // Never ends, like the pool: blocked in poll it costs nothing.
                wakeReaper_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
                try {
                    // The new thread first waits for lock_, held here, and then finds the helper
                    // already in kept_. If starting it fails, reaping_ stays false and the next
                    // helper kept tries again.
                    if (wakeReaper_) std::thread([this] { reapKeptHelpers(); }).detach();
                    reaping_ = static_cast<bool>(wakeReaper_);
                } catch (const std::system_error&) {
                    // No thread: the next reading reaps an ended helper.
                    wakeReaper_.reset();
                }
            }
            return;
        }
    }
    lease.helper->retire();
}

void ReaderHelperPool::configure(PDFReaderSetup setup) {
    std::unique_ptr<ReaderHelper> old;
    {
        std::lock_guard<std::mutex> held(lock_);
        setup_ = std::move(setup);
        // Leases still out keep their old setup and finish with it; the new number makes giveBack
        // retire their helpers.
        ++generation_;
        old = std::move(kept_);
        if (old) keptChanged();
    }
    if (old) old->retire();
}

PDFReaderSetup ReaderHelperPool::setup() {
    std::lock_guard<std::mutex> held(lock_);
    return setup_;
}

}  // namespace document_workflow::detail
