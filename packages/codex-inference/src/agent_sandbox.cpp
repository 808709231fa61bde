// Starting the agent inside bubblewrap. The whole file system stays as it
// is, except that each of the user's agent instruction files is covered by
// an empty file that nobody may read, so opening it fails with EACCES. The
// sandbox keeps no capability (so even root meets the denial) and dies
// with this process, taking the agent with it.
//
// Links are resolved before anything is covered: bubblewrap refuses a
// destination that runs through a link, so a linked ".codex" or a home
// reached through a linked folder would stop every start.
//
// bubblewrap can only cover a path that exists: a missing one it would
// create in the user's folder, which must never happen. A file that
// appears while the agent runs therefore stays readable; the isolation
// checks still require the agent to report no instruction source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/native_codex_factory.hpp"
#include "home_directory.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/unique_fd.hpp"

namespace codex_inference {

std::vector<std::string> NativeCodexFactory::hiddenPaths(const std::string& home) {
    std::vector<std::string> paths;
    for (const char* name : {"AGENTS.md", "AGENTS.override.md"}) {
        const std::string path = home + "/.codex/" + name;
        paths.push_back(path);
        paths.push_back(support::resolvingSymlinks(path));
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::vector<std::string> NativeCodexFactory::coveredPaths(const std::string& home) {
    std::vector<std::string> covered;
    for (const auto& path : hiddenPaths(home)) {
        const std::string resolved = support::resolvingSymlinks(path);
        struct stat status{};
        if (::lstat(resolved.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) covered.push_back(resolved);
    }
    std::sort(covered.begin(), covered.end());
    covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
    return covered;
}

std::vector<std::string> NativeCodexFactory::sandboxArguments(const std::string& binary,
                                                              const std::vector<std::string>& arguments,
                                                              const std::string& deniedFile,
                                                              const std::vector<std::string>& hidden) {
    std::vector<std::string> launch = {"--dev-bind", "/", "/",   "--unshare-pid", "--proc", "/proc",
                                       "--cap-drop", "ALL", "--die-with-parent"};
    for (const auto& path : hidden) {
        launch.insert(launch.end(), {"--ro-bind", deniedFile, path});
    }
    // Inside the sandbox the agent's path shows the very file that was
    // hashed, whatever has been put at that path since.
    launch.insert(launch.end(), {"--ro-bind-fd", std::to_string(kAgentDescriptor), binary});
    // bubblewrap adds PWD to the environment; env takes it away again and
    // hands over to the agent in the same process.
    launch.insert(launch.end(), {"--", "/usr/bin/env", "-u", "PWD", binary});
    launch.insert(launch.end(), arguments.begin(), arguments.end());
    return launch;
}

std::unique_ptr<StdioTransport> NativeCodexFactory::transport(const VerifiedAgent& agent,
                                                              const std::vector<std::string>& arguments,
                                                              const std::string& workspace,
                                                              const Environment& environment) {
    if (environment.launcher.empty()) {
        // Without a sandbox the agent is executed through its open file; it
        // keeps that descriptor.
        return std::make_unique<StdioTransport>("/proc/self/fd/" + std::to_string(kAgentDescriptor), arguments,
                                                workspace, agent.file.get());
    }
    const std::string home = environment.home.empty() ? homeDirectory() : environment.home;
    const std::string denied = workspace + "/.denied";
    const support::UniqueFd file(support::openCloexec(denied.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0));
    if (!file) {
        std::error_code ignored;
        std::filesystem::remove_all(workspace, ignored);
        throw InferenceError(InferenceError::Kind::transportLost);
    }
    return std::make_unique<StdioTransport>(environment.launcher,
                                            sandboxArguments(agent.path, arguments, denied, coveredPaths(home)),
                                            workspace, agent.file.get());
}

}  // namespace codex_inference
