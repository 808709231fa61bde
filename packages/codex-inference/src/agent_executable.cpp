// Finding and proving the agent executable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/native_codex_factory.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

extern char** environ;

namespace codex_inference {

namespace {

// This bounds the silence before each poll returns, not the whole run: output that arrives in time
// starts a new wait of 10 seconds.
constexpr int kNpmWaitMilliseconds = 10'000;
// The limit is checked after each read of at most 512 bytes, so text holds no more than 4,096 +
// 512 = 4,608 bytes before npm is killed.
constexpr std::size_t kNpmOutputLimit = 4'096;

}  // namespace

// npm reads the user's own npm settings, so a user prefix is honoured as
// npm itself would.
std::string NativeCodexFactory::globalNpmRoot() {
    int out[2];
    // O_CLOEXEC keeps both ends out of processes that other threads start meanwhile; npm gets its
    // copy through the dup2 action, which clears the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    support::UniqueFd reading(out[0]);
    support::UniqueFd writing(out[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "npm", root = "root", global = "-g";
    char* argv[] = {program.data(), root.data(), global.data(), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, "npm", &actions, nullptr, argv, ::environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading starts, or the read would never see the
    // end of npm's output.
    writing.reset();
    if (failed != 0) return {};

    std::string text;
    for (;;) {
        pollfd ready{reading.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, kNpmWaitMilliseconds);
        if (polled < 0 && errno == EINTR) continue;
        // Zero means that the wait ran out, a negative value that poll failed. Killing npm lets
        // the waitpid below return soon.
        if (polled <= 0) {
            ::kill(pid, SIGKILL);
            text.clear();
            break;
        }
        char buffer[512];
        const ssize_t count = ::read(reading.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > kNpmOutputLimit) {
            ::kill(pid, SIGKILL);
            text.clear();
            break;
        }
    }
    int status = 0;
    // Every way out of the loop comes through here, so npm is reaped and leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed npm did not exit normally and ends here as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only a single absolute path counts: "/usr/lib/node_modules" passes, while output with a
    // warning on a line before it gives an empty string.
    return !text.empty() && text.front() == '/' && text.find('\n') == std::string::npos ? text : std::string();
}

std::string NativeCodexFactory::defaultBinary(const Environment& environment) {
    // An npmRoot that is set is used even when empty; npm runs only when there is none.
    const std::string root = environment.npmRoot ? *environment.npmRoot : globalNpmRoot();
    // Without npm the path leads nowhere, and the check refuses it.
    return root + "/@openai/codex/" + std::string(kPackageExecutable);
}

VerifiedAgent NativeCodexFactory::verifyBinary(const std::string& binary, const Environment& environment) {
    // Resolved first, so that the path the sandbox shows the file at runs
    // through no link.
    VerifiedAgent agent{support::resolvingSymlinks(binary), {}};
    // The path has just been resolved, so a link as its last part was put there since, and
    // O_NOFOLLOW makes the open fail.
    agent.file.reset(support::openCloexec(agent.path.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!agent.file) throw InferenceError(InferenceError::Kind::unsupportedBinary);
    struct stat status{};
    // AT_EACCESS asks for the effective user, whose rights decide whether the file can be
    // executed.
    if (::fstat(agent.file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::faccessat(AT_FDCWD, agent.path.c_str(), X_OK, AT_EACCESS) != 0) {
        throw InferenceError(InferenceError::Kind::unsupportedBinary);
    }
    // A read error goes up as it is; the descriptor closes on every path.
    const support::FileDigest digest = support::sha256OfDescriptor(agent.file.get());
    if (digest.hex != environment.pin.digest) throw InferenceError(InferenceError::Kind::unsupportedBinary);
    return agent;
}

}  // namespace codex_inference
