#include "codex_inference/stdio_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "codex_inference/inference_error.hpp"
#include "home_directory.hpp"
#include "support/error.hpp"

namespace codex_inference {

namespace {

constexpr std::size_t kMessageLimit = 65'536;
constexpr std::size_t kBufferLimit = 262'144;
constexpr std::size_t kReadSize = 8'192;
constexpr auto kPause = std::chrono::milliseconds(10);
constexpr int kTerminationPasses = 50;

[[noreturn]] void fail(InferenceError::Kind kind) {
    throw InferenceError(kind);
}

// Through syscall(2): glibc 2.36's <sys/pidfd.h> declares its wrappers
// without C linkage, so C++ cannot link against them.
int openProcessHandle(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void sendSignal(int processHandle, int signal) {
    ::syscall(SYS_pidfd_send_signal, processHandle, signal, nullptr, 0);
}

// Waits for the child's end and collects its exit status, so that no
// zombie stays behind, whether it exits by itself or is killed, and without
// keeping the transport waiting.
void reapWhenEnded(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// posix_spawn's set-up of the child, released with it.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

// Texts laid out as the NULL-terminated array exec expects.
class CStringArray {
public:
    explicit CStringArray(std::vector<std::string> texts) : texts_(std::move(texts)) {
        for (auto& text : texts_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() noexcept { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace

StdioTransport::StdioTransport(const std::string& binary, const std::vector<std::string>& arguments,
                               const std::string& workspace, int passedDescriptor)
    : workspace_(workspace) {
    try {
        start(binary, arguments, passedDescriptor);
    } catch (...) {
        input_.reset();
        output_.reset();
        removeWorkspace();
        throw;
    }
}

StdioTransport::~StdioTransport() = default;

std::map<std::string, std::string> StdioTransport::environment(const std::string& workspace) {
    return {
        {"HOME", homeDirectory()},
        {"PATH", "/usr/bin:/bin"},
        {"TMPDIR", workspace},
        {"LANG", "en_US.UTF-8"},
    };
}

void StdioTransport::start(const std::string& binary, const std::vector<std::string>& arguments,
                           int passedDescriptor) {
    // Every end is close-on-exec: the child gets exactly its two ends, as
    // descriptors 0 and 1, and this process keeps none of them.
    int toChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) fail(InferenceError::Kind::transportLost);
    const support::UniqueFd childInput(toChild[0]);
    input_.reset(toChild[1]);
    int fromChild[2];
    if (::pipe2(fromChild, O_CLOEXEC) != 0) fail(InferenceError::Kind::transportLost);
    output_.reset(fromChild[0]);
    const support::UniqueFd childOutput(fromChild[1]);

    const int flags = ::fcntl(output_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(output_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        fail(InferenceError::Kind::transportLost);
    }

    std::vector<std::string> argumentTexts{binary};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    CStringArray argv(std::move(argumentTexts));
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment(workspace_)) variables.push_back(name + "=" + value);
    CStringArray envp(std::move(variables));

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, childInput.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, childOutput.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, workspace_.c_str());
    constexpr int kPassed = STDERR_FILENO + 1;
    if (passedDescriptor >= 0) ::posix_spawn_file_actions_adddup2(&setup.actions, passedDescriptor, kPassed);
    // Whatever else is open here, without close-on-exec or not (a database
    // of the library, another child's pipe), stays out of the child.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, passedDescriptor >= 0 ? kPassed + 1 : kPassed);
    // The child starts with every signal at its default and none blocked:
    // this process ignores SIGPIPE, and exec would hand that on.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    if (::posix_spawn(&pid, binary.c_str(), &setup.actions, &setup.attributes, argv.get(), envp.get()) != 0) {
        fail(InferenceError::Kind::transportLost);
    }
    process_.reset(openProcessHandle(pid));
    try {
        if (!process_) throw std::system_error(errno, std::generic_category());
        reapWhenEnded(pid);
    } catch (const std::system_error&) {
        // Without a handle or a reaper the child cannot be looked after.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        process_.reset();
        fail(InferenceError::Kind::transportLost);
    }
}

bool StdioTransport::childIsRunning() const {
    // A pidfd becomes readable when its process has ended, reaped or not.
    pollfd ended{process_.get(), POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0;
}

void StdioTransport::signalChild(int signal) {
    sendSignal(process_.get(), signal);
    std::lock_guard lock(mutex_);
    if (signal == SIGTERM) ++activity_.terminateSignals;
    if (signal == SIGKILL) ++activity_.killSignals;
}

void StdioTransport::removeWorkspace() const {
    std::error_code ignored;
    std::filesystem::remove_all(workspace_, ignored);
}

void StdioTransport::send(const JSONValue& message) {
    // The whole write happens under the lock: other calls wait until the
    // child has taken every byte.
    std::lock_guard lock(mutex_);
    if (closed_ || !childIsRunning()) fail(InferenceError::Kind::transportLost);
    std::string line = encodeJSON(message);
    if (line.size() > kMessageLimit) fail(InferenceError::Kind::invalidRequest);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(input_.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(InferenceError::Kind::transportLost);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

JSONValue StdioTransport::receive(BootClock::time_point deadline, const std::stop_token& stop) {
    // The deadline comes first in every pass: once it has passed, even a
    // line already buffered is not returned.
    while (BootClock::now() < deadline) {
        if (stop.stop_requested()) throw support::CancellationError();
        std::optional<std::string> line;
        {
            std::lock_guard lock(mutex_);
            if (closed_) fail(InferenceError::Kind::transportLost);
            line = buffer_.takeLine();
            if (!line) {
                char chunk[kReadSize];
                ++activity_.reads;
                const ssize_t count = ::read(output_.get(), chunk, sizeof chunk);
                if (count > 0) {
                    buffer_.append(std::string_view(chunk, static_cast<std::size_t>(count)));
                    // Tested after appending: a line feed in this very read
                    // does not excuse an oversized line.
                    if (buffer_.size() > kBufferLimit) fail(InferenceError::Kind::protocolViolation);
                    continue;
                }
                // End of file: the child closed its output or has exited; a
                // partial line goes with it.
                if (count == 0) fail(InferenceError::Kind::transportLost);
                // EWOULDBLOCK is EAGAIN on Linux.
                if (errno != EAGAIN && errno != EINTR) fail(InferenceError::Kind::transportLost);
            }
        }
        if (line) {
            try {
                return decodeJSON(*line);
            } catch (const support::DecodingError&) {
                fail(InferenceError::Kind::protocolViolation);
            }
        }
        // Nothing to read yet. The lock is free during the pause, so that
        // close() can run.
        if (!sleepOnBootClock(kPause, stop)) throw support::CancellationError();
    }
    fail(InferenceError::Kind::deadlineExceeded);
}

void StdioTransport::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        // The child sees end of file on its input.
        input_.reset();
        output_.reset();
    }
    if (childIsRunning()) {
        signalChild(SIGTERM);
        for (int pass = 0; pass < kTerminationPasses && childIsRunning(); ++pass) sleepOnBootClock(kPause, {});
        if (childIsRunning()) signalChild(SIGKILL);
    }
    removeWorkspace();
}

StdioTransport::Activity StdioTransport::activity() const {
    std::lock_guard lock(mutex_);
    return activity_;
}

}  // namespace codex_inference
