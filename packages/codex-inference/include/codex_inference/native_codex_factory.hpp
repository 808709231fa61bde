#pragma once
// Turns the agent executable into a ready analysis engine: proves it is the
// one pinned build before every start, reads which MCP servers the user
// configured, runs a short discovery process to learn the skills the agent
// would load and to see that the isolation overrides take effect, and
// builds the engine with a private workspace and a factory that starts the
// analysis process the same way. Every agent process runs in a bubblewrap
// sandbox that hides the user's agent instruction files and is otherwise
// unrestricted. Nothing is kept between calls.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "codex_inference/agent_pin.hpp"
#include "codex_inference/app_server_inference_engine.hpp"
#include "codex_inference/stdio_transport.hpp"
#include "support/unique_fd.hpp"

namespace codex_inference {

// The agent executable as proven: its path with links resolved, and the
// open file that was hashed, which is what the sandbox starts.
struct VerifiedAgent {
    std::string path;
    support::UniqueFd file;
};

// What NativeCodexFactory depends on. The application always uses the
// defaults; tests and the developer tool replace them.
struct CodexFactoryEnvironment {
    std::string home;             // empty: the user's home folder
    // Where npm keeps the global packages; nothing: what "npm root -g"
    // prints at each call.
    std::optional<std::string> npmRoot;
    std::string temporaryFolder;  // empty: $TMPDIR when absolute, else /tmp
    AgentPin pin = AgentPin::builtIn();
    // The sandbox launcher; empty starts the agent directly (vzdev's
    // --no-sandbox, for machines without a usable bubblewrap).
    std::string launcher = "/usr/bin/bwrap";
    BootClock::duration discovery = std::chrono::seconds(35);
    EngineDeadlines deadlines;
};

struct NativeCodexFactory {
    NativeCodexFactory() = delete;

    // Where the pinned build's executable lies inside the npm package
    // @openai/codex: in its Linux x86-64 platform package.
    static constexpr std::string_view kPackageExecutable =
        "node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
    static constexpr std::string_view kDiscoveryClient = "vaderuzuze_metadata";

    using Environment = CodexFactoryEnvironment;

    // A new engine for the executable, or throws: InferenceError, the
    // file system's support::Error, support::CancellationError.
    static std::unique_ptr<AppServerInferenceEngine> prepare(const std::string& binary, std::stop_token stop = {},
                                                             const Environment& environment = {});
    // The executable of the globally installed package.
    static std::string defaultBinary(const Environment& environment = {});
    // What "npm root -g" prints, without its line end; empty when npm is
    // missing, fails or takes too long.
    static std::string globalNpmRoot();
    // Throws InferenceError(unsupportedBinary) unless binary is an
    // executable file whose SHA-256 is the pin's; a read error while
    // hashing is thrown unchanged. The file stays open in the result, so
    // that the agent started is the one hashed, whatever happens to the
    // path afterwards.
    static VerifiedAgent verifyBinary(const std::string& binary, const Environment& environment = {});
    // Creates a fresh private folder (0700) under the resolved temporary
    // folder and returns its resolved path.
    static std::string workspace(const Environment& environment = {});
    // The sorted identifiers of the MCP servers that the agent
    // configuration file at path declares; none when it does not exist.
    // Throws InferenceError(unsafeConfiguration) for any declaration that
    // is not a plain "[mcp_servers.<id>...]" header.
    static std::vector<std::string> configuredMCPIdentifiers(const std::string& path);
    // Starts the verified agent in the sandbox, in the workspace, which the
    // transport then owns.
    static std::unique_ptr<StdioTransport> transport(const VerifiedAgent& agent,
                                                     const std::vector<std::string>& arguments,
                                                     const std::string& workspace,
                                                     const Environment& environment = {});
    // The instruction files that the sandbox hides: as written and with
    // links resolved, without repetition, sorted.
    static std::vector<std::string> hiddenPaths(const std::string& home);
    // The instruction files that exist, each by its resolved path: what
    // the sandbox covers. bubblewrap mounts onto no path that runs through
    // a link, and covering the target hides the link as well.
    static std::vector<std::string> coveredPaths(const std::string& home);
    // Where the launcher finds the agent's open file.
    static constexpr int kAgentDescriptor = 3;
    // The launcher's whole argument list after its name. The agent gets a
    // process-ID namespace and /proc of its own: no process outside the
    // sandbox, and so no way around the covered files through
    // /proc/<pid>/root, is visible to it.
    static std::vector<std::string> sandboxArguments(const std::string& binary,
                                                     const std::vector<std::string>& arguments,
                                                     const std::string& deniedFile,
                                                     const std::vector<std::string>& hidden);
};

}  // namespace codex_inference
